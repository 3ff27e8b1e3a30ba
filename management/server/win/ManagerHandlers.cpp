// The management service's own commands and its rows of the command table.
#include <windows.h>

#include <atomic>

#include "core/app/win/CommandLock.h"
#include "core/app/win/DataDirectory.h"
#include "core/log/Log.h"
#include "core/log/win/LogCommand.h"
#include "core/net/SessionRecords.h"
#include "core/net/win/NetworkConfigStore.h"
#include "core/net/win/SessionTable.h"
#include "core/records/HandlerHelp.h"
#include "core/records/SmallRecords.h"
#include "core/sys/win/Handles.h"
#include "core/service/win/RunningServices.h"
#include "core/service/win/Service.h"
#include "core/service/win/ServiceBody.h"
#include "core/service/win/ServiceCommands.h"
#include "management/hostinfo/win/Win32HostInfo.h"
#include "management/server/ManagerCommands.h"
#include "management/server/ManagerParams.h"
#include "management/server/win/ConnectionManager.h"
#include "management/server/win/ServiceManager.h"
#include "management/userbase/win/UserBaseService.h"

namespace {
constexpr uint32_t kLoopback = 0x0100007Fu;   // 127.0.0.1, network order
constexpr uint32_t kRestartExitCode = 712197;  // 0xADE05
// Users receive this text, with a lower-case first letter, when no user base exists, the body does
// not load or no duplicate token comes back.
constexpr const char* kBadParams = "parâmetros inválidos";
constexpr const char* kNoInstance = "instância de servico inexistente";

// The cast is unchecked: every call reaching these handlers is taken to carry a ConnectionManager,
// which gives access to the client address and the owning service.
ConnectionManager& connectionOf(ManagerCall& call) { return *static_cast<ConnectionManager*>(call.connection); }

bool replyString(ManagerCall& call, const RcString& value) {
    StringParam reply(value);
    return reply.save(call.serializer, true);
}

// Returns null with the error text already set, so a caller can simply return false.
UserBase* userBaseOrFail(ManagerCall& call) {
    UserBase* base = processUserBase();
    if (!base) call.errorText = "Base de usuários indisponível";
    return base;
}

// --- before login ---

bool login(ManagerCall& call) {
    LoginParams request;
    UserBase* base = processUserBase();
    RcString token;
    UserRef user;
    // Authentication runs only when the body loads and a user base exists. Otherwise `user` stays
    // empty and the call falls into the refusal below.
    if (call.serializer.load(request) && base)
        user = base->authenticateUser(request.login.c_str(), request.password.c_str(),
                                      connectionOf(call).clientAddress(), "MANAGER", &token);
    // A bad body, a missing user base and wrong credentials all get the same refusal text and mark
    // the call as a failed login.
    if (!user) {
        call.failedLogin = true;
        call.errorText = "Nome de usuário ou senha inválido";
        return false;
    }
    // `base` is non-null here, because a user is set only when it exists. A user whose group is
    // missing or has another id logs in as regular.
    GroupRef group = base->findGroup(user->group.c_str());
    call.newLoginState = group && group->groupId == kAdminId ? kRoleAdministrator : kRoleRegular;
    call.newUserName = user->login;
    // The reply carries the token that authenticateUser filled in.
    return replyString(call, token);
}

bool loginByToken(ManagerCall& call) {
    StringParam request;
    UserBase* base = processUserBase();
    // An empty token, a bad body or a missing user base skips both lookups and the failure count,
    // and goes straight to the refusal.
    if (call.serializer.load(request) && base && !request.value.isEmpty()) {
        RcString token = request.value;
        // A user token is tried first and takes the role the user base assigns. The system token
        // is checked only when no user matches, and it logs in as administrator under the name
        // $SYSTEM$.
        if (UserRef user = base->userByToken(token, connectionOf(call).clientAddress(), "MANAGER")) {
            call.newLoginState = base->roleOfUser(*user);
            call.newUserName = user->login;
            return replyString(call, token);
        }
        if (base->isSystemToken(token)) {
            call.newLoginState = kRoleAdministrator;
            call.newUserName = "$SYSTEM$";
            return replyString(call, token);
        }
        // Only a token that matched neither a user nor the system token is counted as failed,
        // together with the client address.
        base->countFailedToken(request.value, connectionOf(call).clientAddress(), "MANAGER");
    }
    call.failedLogin = true;
    call.errorText = "Invalid Token";
    return false;
}

// Succeeds without reading the body or changing the login state.
bool webmailLogin(ManagerCall&) { return true; }

bool checkIpAccess(ManagerCall& call) {
    ConnectionManager& c = connectionOf(call);
    if (c.clientAddress() != kLoopback) return failWith(call.errorText, kTextMustLogIn);
    IpParam request;
    if (!loadArgument(call.serializer, request, call.errorText, "Parâmetros inválidos para comando")) return false;
    // Replies 1 when the queried address is loopback itself or the service's allowed networks
    // admit it, and 0 otherwise.
    IntParam reply(request.value == kLoopback || c.manager()->admits(request.value) ? 1 : 0);
    return reply.save(call.serializer, true);
}

bool session(ManagerCall& call) {
    return handleSessionCommand(call.command.c_str(), &call.serializer, call.errorText);
}

// --- logged in ---

bool services(ManagerCall& call) {
    return handleServicesCommand(call.command.c_str(), &call.serializer, call.errorText);
}

Service* instanceOf(ManagerCall& call) {
    // Skips the target's first character, the '@' of targets such as "@MAIL_DISPATCHER", and looks
    // up the rest by name. When nothing is found, the missing-instance text is set.
    Service* service = findService(call.target.c_str() + 1);
    if (!service) call.errorText = kNoInstance;
    return service;
}

bool instanceCommand(ManagerCall& call) {
    Service* service = instanceOf(call);
    if (!service) return false;
    // The instance serving this very connection refuses DELETE, so it cannot be deleted through
    // its own session. Other commands on it pass through.
    if (service == connectionOf(call).manager() && call.command == "DELETE") {
        call.errorText = "A instância de gerenciamento em uso não pode ser excluída";
        return false;
    }
    return service->command(call.command.c_str(), &call.serializer, call.errorText);
}

bool instanceDenied(ManagerCall& call) {
    Service* service = instanceOf(call);
    // Used by the rows open to regular users and auditors. Gives false with the missing-instance
    // text when there is no instance, and otherwise the result and error text of that instance's
    // denyPrivilege.
    return service && service->denyPrivilege(call.errorText);
}

bool userDb(ManagerCall& call) {
    UserBase* base = userBaseOrFail(call);
    // The connection's login state is handed on as a LoginRole together with the command.
    return base && base->handleUserDbCommand(call.command.c_str(), call.serializer, call.errorText,
                                             static_cast<LoginRole>(call.loginState));
}

bool network(ManagerCall& call) {
    return handleNetworkCommand(call.command.c_str(), &call.serializer, call.errorText);
}

bool hostInfo(ManagerCall& call) {
    return handleHostInfoCommand(call.command.c_str(), &call.serializer, call.errorText);
}

// Asks host info under the fixed word CURRTIME, whatever word the call carries.
bool currentTime(ManagerCall& call) { return handleHostInfoCommand("CURRTIME", &call.serializer, call.errorText); }

bool log(ManagerCall& call) { return handleLogCommand(call.command.c_str(), call.serializer, call.errorText); }

bool startLog(ManagerCall& call) {
    // Writes nothing to the serializer. Setting handOverQueue makes the connection stream the LOG
    // queue instead of sending a plain reply.
    call.handOverQueue = "LOG";
    return true;
}

bool sysmon(ManagerCall& call) {
    StringParam name;
    // The body is optional. Without a loadable name the queue is plain "SYSMON:", while a name CPU
    // gives "SYSMON:CPU".
    if (!call.serializer.load(name)) name.value = RcString();
    call.handOverQueue = RcString("SYSMON:") + name.value;
    return true;
}

bool duplicateToken(ManagerCall& call) {
    StringParam request;
    UserBase* base = processUserBase();
    RcString copy;
    if (base && call.serializer.load(request)) copy = base->duplicateToken(request.value);
    // An empty copy stands for every failure alike: no user base, a bad body, or a token the user
    // base would not duplicate.
    if (copy.isEmpty()) {
        call.errorText = kBadParams;
        return false;
    }
    return replyString(call, copy);
}

bool appDataDir(ManagerCall& call) { return replyString(call, getDataDir("", true)); }

// Shared by all connections. It is set once a restart thread has been requested and cleared again
// only when creating that thread fails.
std::atomic<bool> g_restartStarted{false};
// The restart thread reads this when it starts its pause, so a change affects only restarts that
// have not yet begun sleeping.
std::atomic<unsigned> g_restartDelayMs{10000};

DWORD WINAPI restartMain(void*) {
    // The pause runs before shutdown, which gives the connection time to write the RESTART reply.
    Sleep(g_restartDelayMs.load());
    writeLog(nullptr, kLogInfo, "%s", "MANAGER: Servidor reinicia após requisição do administrador.");
    // The command lock is taken and never released. Commands that take it wait while
    // shutdownServer runs, and ExitProcess ends the process with the lock still held, so the
    // return below is never reached.
    CriticalSection& lock = commandLock();
    lock.lock();
    shutdownServer();
    ExitProcess(kRestartExitCode);
    return 0;
}

bool manager(ManagerCall& call) {
    if (call.command != "RESTART") {
        call.errorText = "Comando desconhecido";
        return false;
    }
    // A repeated RESTART while one is pending succeeds without starting a second thread.
    if (g_restartStarted.exchange(true)) return true;   // one restart is under way
    // The handle closes when `thread` leaves scope. Closing a thread handle does not stop the
    // thread, which keeps running on its own.
    UniqueHandle thread(CreateThread(nullptr, 0, restartMain, nullptr, 0, nullptr));
    if (!thread) {
        // Cleared again so that a later RESTART can try anew.
        g_restartStarted = false;
        call.errorText = "O reinício não pôde ser iniciado";
        return false;
    }
    return true;
}

// A word's rows with a specific subcommand for lower states sit beside that word's catch-all row
// with a null subcommand for administrators; SERVICES LIST_RUNNING next to SERVICES is one such
// pair. The state mask of each row decides which login states it serves. GETAPPDATADIR appears
// once per state with the same handler.
const ManagerCommandRow kRows[] = {
    // Not logged in.
    {"LOGIN", nullptr, kStateNotLoggedIn, login, false, true},
    {"LOGIN_BY_TOKEN", nullptr, kStateNotLoggedIn, loginByToken, true, true},
    {"WEBMAIL_LOGIN", nullptr, kStateNotLoggedIn, webmailLogin},
    {"MANAGER", "CHECK_IP_ACCESS", kStateNotLoggedIn, checkIpAccess},
    {"SESSION", "GET_USER_BY_IP", kStateNotLoggedIn | kStateRegularOrAuditor, session},
    {"SESSION", "LOGOFF_IP", kStateNotLoggedIn | kStateRegularOrAuditor, session},
    // Regular users and auditors.
    {"@MAIL_DISPATCHER", "UNQUARANTINE", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "DELETE_QUARANTINE", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "GET_AWAY_MESSAGE", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "SET_AWAY_MESSAGE", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "GET_USER_RULE", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "SET_USER_RULE", kStateRegularOrAuditor, instanceDenied},
    {"@HTTP", "GET_USAGE_INFO", kStateRegularOrAuditor, instanceDenied},
    {"@MAIL_DISPATCHER", "GET_CONFIG", kStateAuditor, instanceCommand},
    {"USERDB", "GET_USER", kStateRegularOrAuditor, userDb},
    {"USERDB", "GET_GROUPLIST", kStateRegularOrAuditor, userDb},
    {"USERDB", "GET_GROUP_USERS", kStateAuditor, userDb},
    {"USERDB", "LIST_USERS", kStateAuditor, userDb},
    {"USERDB", "GET_AUTH_CONFIG", kStateAuditor, userDb},
    {"USERDB", "LIST_AD_USERS", kStateAuditor, userDb},
    {"SERVICES", "LIST_SMTP_NO_SSL", kStateRegularOrAuditor, services},
    {"SERVICES", "LIST_RUNNING", kStateRegularOrAuditor, services},
    {"GETAPPDATADIR", nullptr, kStateRegularOrAuditor, appDataDir},
    {"HOSTINFO", "GET_CV_DIR", kStateRegularOrAuditor, hostInfo},
    {"HOSTINFO", "ABOUT_INFO", kStateRegularOrAuditor, hostInfo},
    // Administrators.
    {"SERVICES", nullptr, kStateAdministrator, services},
    {"@", nullptr, kStateAdministrator, instanceCommand},
    {"USERDB", nullptr, kStateAdministrator, userDb},
    {"NETWORK", nullptr, kStateAdministrator, network},
    {"HOSTINFO", nullptr, kStateAdministrator, hostInfo},
    {"LOG", nullptr, kStateAdministrator, log},
    {"STARTLOG", nullptr, kStateAdministrator, startLog},
    {"CURRTIME", nullptr, kStateAdministrator, currentTime},
    {"SYSMON", nullptr, kStateAdministrator, sysmon},
    {"SESSION", nullptr, kStateAdministrator, session},
    {"DUPLICATE_TOKEN", nullptr, kStateAdministrator, duplicateToken},
    {"GETAPPDATADIR", nullptr, kStateAdministrator, appDataDir},
    {"MANAGER", nullptr, kStateAdministrator, manager},
};

}  // namespace

// Takes effect for the next restart thread that begins its pause.
void setManagerRestartDelayForTests(unsigned milliseconds) { g_restartDelayMs = milliseconds; }

void installManagementCommands() {
    // A second call returns at once, so the table never receives the rows twice.
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const ManagerCommandRow& row : kRows) addManagerCommand(row);
}
