// The built-in administration handler, reached through the route key: a password change
// form and a log reader for web pages. Each action takes the command lock, never across
// its waits. A password or token check takes its address's turn among login attempts
// first (those of the control protocol included) and keeps it through the pause that
// follows a failure, so that parallel guesses from one address are checked one per pause.
// It never waits for the turn: while another attempt of the address holds or awaits it,
// the request is answered at once as a wrong password or a bad token, unchecked, so a
// web page's requests never queue workers on the turn nor stand before the control
// protocol's logins.
#include <atomic>
#include <mutex>
#include <string>

#include "core/app/win/CommandLock.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/net/win/SessionTable.h"
#include "core/records/HandlerHelp.h"
#include "management/httpsrv/AdminForm.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/HttpsrvService.h"
#include "management/server/LoginTurns.h"
#include "management/userbase/win/UserBaseService.h"

namespace {

std::atomic<DWORD> g_badLoginDelayMs{ConnectionHttpsrv::kBadLoginDelayMs};
std::atomic<DWORD> g_badTokenDelayMs{ConnectionHttpsrv::kBadTokenDelayMs};
constexpr int kReadLogTries = 50;
constexpr DWORD kReadLogPauseMs = 100;

const char* const kRedirectStart = "HTTP/1.0 302 Request follows\r\nPragma: no-cache\r\nCache-control: no-cache\r\nLocation: ";
const char* const kReadLogHeader =
    "HTTP/1.0 200 Request follows\r\nPragma: no-cache\r\nCache-control: no-store, no-cache, must-revalidate, "
    "post-check=0, pre-check=0\r\nExpires: Thu, 19 Nov 1981 08:52:00 GMT\r\nContent-type: text/plain; "
    "charset=iso-8859-1\r\n";

const char* const kReadLogBadToken = "Content-length: 19\r\n\r\nREADLOG BAD_TOKEN\r\n";

std::string redirectTo(const char* page) { return std::string(kRedirectStart) + page + "\r\n\r\n"; }

}  // namespace

void ConnectionHttpsrv::setAdminPausesForTests(uint32_t badLoginMs, uint32_t badTokenMs) {
    g_badLoginDelayMs = badLoginMs ? badLoginMs : kBadLoginDelayMs;
    g_badTokenDelayMs = badTokenMs ? badTokenMs : kBadTokenDelayMs;
}

bool ConnectionHttpsrv::runAdmin(HandlerInfo&, RcString& errorText) {
    std::string form;
    if (request_.method == kMethodPost) {
        if (environment_.bodyLength > static_cast<int64_t>(kAdminMaxBody)) return failWith(errorText, "Request inválido");
        form.resize(size_t(environment_.bodyLength));
        size_t got = 0;
        while (got < form.size()) {
            const int n = readBody(&form[got], static_cast<int>(form.size() - got));
            if (n <= 0) break;
            got += size_t(n);
        }
        form.resize(got);
    } else {
        form = adminQueryForm(request_.path);
    }
    switch (adminAction(request_.path)) {
    case kAdminSetPassword:
        return changePassword(decodeForm(form), errorText);
    case kAdminReadLog:
        return readLog(decodeForm(resolution_.query), errorText);
    default:
        return failWith(errorText, "Request desconhecido");
    }
}

bool ConnectionHttpsrv::changePassword(const FormPairs& form, RcString& errorText) {
    std::string user, oldPassword, first, second;
    if (!formField(form, "username", user) || !formField(form, "oldpass", oldPassword) ||
        !formField(form, "newpass1", first) || !formField(form, "newpass2", second))
        return failWith(errorText, "Request desconhecido");
    if (first != second) {
        sendText(redirectTo("badpassword.php"));
        return true;
    }
    bool changed = false;
    bool known = false;
    LoginTurns::Turn turn = loginTurns().tryTake(remoteAddress().address);
    if (!turn.held()) {
        sendText(redirectTo("badlogin.php"));
        return true;
    }
    {
        std::lock_guard<CriticalSection> guard(commandLock());
        UserBase* base = processUserBase();
        // An empty name never names a user here (no login by address alone).
        UserRef found = base && !user.empty()
                            ? base->authenticateUser(user.c_str(), oldPassword.c_str(), remoteAddress().address,
                                                     "HTTPSRV", nullptr)
                            : nullptr;
        if (found && !found->sysPasswd) {
            known = true;
            changed = base->setUserPassword(found->login.c_str(), RcString(first.c_str()), errorText);
        }
    }
    if (!known) {
        ::Sleep(g_badLoginDelayMs.load());
        turn.release();
        sendText(redirectTo("badlogin.php"));
        return true;
    }
    turn.release();
    if (!changed) return false;
    sendText(redirectTo("ok.php"));
    return true;
}

bool ConnectionHttpsrv::readLog(const FormPairs& form, RcString& errorText) {
    std::string tokenText, value;
    if (!formField(form, "token", tokenText) || tokenText.empty())
        return failWith(errorText, "parâmetros obrigatório token faltando.");
    int lastId = formInteger(form, "last_id", 0);
    std::string queue = formField(form, "queue", value) ? value : std::string("LOG");
    const int maxMsgs = formInteger(form, "max_msgs", 50);   // 1 or less reads nothing
    RcString token(tokenText.c_str());
    bool admin = false;
    LoginTurns::Turn turn = loginTurns().tryTake(remoteAddress().address);
    if (!turn.held()) {
        sendText(std::string(kReadLogHeader) + kReadLogBadToken);
        return true;
    }
    {
        std::lock_guard<CriticalSection> guard(commandLock());
        UserBase* base = processUserBase();
        UserRef user = base ? base->userByToken(token, remoteAddress().address, "MANAGER") : nullptr;
        admin = user && base->roleOfUser(*user) == kRoleAdministrator;
    }
    if (!admin) {
        writeLog(&httpService().log(), kLogWarning, "HTTP[%d]: %s readlog: sessão expirada", static_cast<int>(workerId_),
                 peer_.c_str());
        ::Sleep(g_badTokenDelayMs.load());
        turn.release();
        sendText(std::string(kReadLogHeader) + kReadLogBadToken);
        return true;
    }
    turn.release();
    RcString lines;
    lines.reserve(1024, 10);
    for (int i = 0; i < kReadLogTries; ++i) {
        bool got;
        {
            std::lock_guard<CriticalSection> guard(commandLock());
            got = readEventQueue(queue.c_str(), maxMsgs, lastId, lines);
        }
        if (got) break;
        ::Sleep(kReadLogPauseMs);
    }
    std::string body = token.c_str();
    body += "\r\n" + std::to_string(lastId) + "\r\n";
    const std::string text(lines.c_str(), size_t(lines.length()));
    sendText(std::string(kReadLogHeader) + "Content-length: " + std::to_string(12 + body.size() + text.size()) +
             "\r\n\r\nREADLOG OK\r\n" + body + text);
    return true;
}
