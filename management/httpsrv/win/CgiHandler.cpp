// The CGI run: the program gets the request environment, the POST body on its standard
// input (closed after the body), and its output is relayed behind a status line.
#include <cstdio>
#include <vector>

#include "core/log/Log.h"
#include "core/sys/win/ChildProcess.h"
#include "management/httpsrv/CgiReply.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/HttpsrvService.h"

namespace {

constexpr DWORD kCgiEndWaitMs = 30000;
constexpr int kBodyPiece = 4088;
constexpr int kReadPiece = 4096;

// One read of the program's output: the count, 0 at its end.
int readOutput(HANDLE pipe, char* buffer, int size) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return static_cast<int>(n);
}

}  // namespace

bool ConnectionHttpsrv::runCgi(HandlerInfo& handler, RcString& errorText) {
    const bool post = request_.method == kMethodPost;
    ChildProcess child;
    if ((post && !child.createStdinPipe()) || !child.createStdoutPipe()) {
        errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                         static_cast<int>(::GetLastError()), "");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> extras;
    for (const char* name : kPassedVariables) {
        char value[4096];
        const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
        if (n > 0 && n < sizeof value) extras.emplace_back(name, value);
    }
    std::string block = environmentBlock(environment_.variables, extras);
    child.setEnvironment(&block[0]);
    child.setDirectory(handler.programDirectory.c_str());
    if (!child.start(handler.programPath.c_str())) {
        const DWORD error = ::GetLastError();
        errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                         static_cast<int>(error), "");
        child.terminate(130);
        return false;
    }
    if (post) {
        char piece[kBodyPiece];
        int64_t remaining = environment_.bodyLength;
        while (remaining > 0) {
            const int n = readBody(piece, remaining < kBodyPiece ? static_cast<int>(remaining) : kBodyPiece);
            if (n <= 0) break;
            remaining -= n;
            DWORD written = 0;
            if (!::WriteFile(child.stdinWrite(), piece, static_cast<DWORD>(n), &written, nullptr)) break;
        }
        // The program sees the end of its input after the body.
        child.closeStdinWrite();
    }
    CgiReplyHeader header;
    char buffer[kReadPiece];
    while (!header.done()) {
        const int n = readOutput(child.stdoutRead(), buffer, sizeof buffer);
        if (n <= 0) header.finish();
        else header.feed(buffer, size_t(n));
    }
    const bool head = request_.method == kMethodHead;
    std::string start = header.statusLine();
    start.append(header.buffer(), 0, head ? header.headerLength() : header.buffer().size());
    if (!sendText(start)) {
        child.terminate(130);
        return true;
    }
    for (;;) {
        const int n = readOutput(child.stdoutRead(), buffer, sizeof buffer);
        if (n <= 0) break;
        if (head) continue;
        if (!sendAll(buffer, size_t(n))) {
            writeLog(&httpService().log(), kLogDebug, "%d RC=%d, %d",
                     static_cast<int>(reinterpret_cast<intptr_t>(child.processHandle())), -1, n);
            child.terminate(130);
            return true;
        }
    }
    if (::WaitForSingleObject(child.processHandle(), kCgiEndWaitMs) != WAIT_OBJECT_0) child.terminate(130);
    return true;
}
