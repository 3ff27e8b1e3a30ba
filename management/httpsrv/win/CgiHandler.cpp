// The CGI run: the program gets the request environment, the POST body on its standard
// input (closed after the body), and its output is relayed behind a status line. While
// the output is read the client's socket is watched: a program whose client left, or
// that wrote nothing for the silence limit, is ended (exit code 130).
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/sys/win/ChildProcess.h"
#include "management/httpsrv/CgiReply.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/HttpsrvService.h"
#include "management/httpsrv/win/PrivatePipe.h"

namespace {

constexpr DWORD kCgiEndWaitMs = 30000;
constexpr int kBodyPiece = 4088;
constexpr int kReadPiece = 4096;

std::atomic<DWORD> g_silenceLimitMs{ConnectionHttpsrv::kCgiSilenceLimitMs};

}  // namespace

void ConnectionHttpsrv::setCgiSilenceLimitForTests(DWORD ms) {
    g_silenceLimitMs = ms == 0 ? kCgiSilenceLimitMs : ms;
}

DWORD ConnectionHttpsrv::programSilenceLimitMs() { return g_silenceLimitMs.load(); }

bool ConnectionHttpsrv::runCgi(HandlerInfo& handler, RcString& errorText) {
    const bool post = request_.method == kMethodPost;
    ChildProcess child;
    const std::string outputPipe = unpredictablePipeName("cgi");
    const std::string inputPipe = post ? unpredictablePipeName("cgi-in") : std::string();
    if ((post && (inputPipe.empty() || !child.createStdinPipe(inputPipe.c_str()))) || outputPipe.empty() ||
        !child.createStdoutPipe(outputPipe.c_str())) {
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
    const int seconds = static_cast<int>(g_silenceLimitMs.load() / 1000);
    if (post) {
        UniqueHandle written(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!written) {
            errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                             static_cast<int>(::GetLastError()), "");
            child.terminate(130);
            return false;
        }
        char piece[kBodyPiece];
        int64_t remaining = environment_.bodyLength;
        while (remaining > 0) {
            const int n = readBody(piece, remaining < kBodyPiece ? static_cast<int>(remaining) : kBodyPiece);
            if (n <= 0) break;
            remaining -= n;
            // A program that stops reading its input is ended at the same silence limit as
            // one that stops writing its output.
            bool stalled = false;
            if (!writePipeWithin(child.stdinWrite(), written.get(), piece, size_t(n), g_silenceLimitMs.load(), stalled)) {
                if (!stalled) break;
                child.terminate(130);
                errorText.format("O programa %s ficou %d segundos sem responder", handler.programPath.c_str(), seconds);
                return false;
            }
        }
        // The program sees the end of its input after the body.
        child.closeStdinWrite();
    }
    CV_IPv4Socket* client = socket();
    // Bytes of the client's already read and waiting (its next request) say it is still
    // there; a close behind them is only the end of its sending, so it is not watched.
    PipeWatch output(child.stdoutRead(), client && !client->hasPending() ? client->handle() : INVALID_SOCKET);
    if (!output.ready()) {
        child.terminate(130);
        errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                         static_cast<int>(::GetLastError()), "");
        return false;
    }
    CgiReplyHeader header;
    char buffer[kReadPiece];
    int n = 0;
    while (!header.done()) {
        switch (output.read(buffer, sizeof buffer, n, g_silenceLimitMs.load())) {
        case PipeWatch::kData:
            header.feed(buffer, size_t(n));
            if (header.tooLarge()) {
                child.terminate(130);
                errorText.format("O programa %s enviou um cabeçalho de resposta maior que %d bytes",
                                 handler.programPath.c_str(), static_cast<int>(CgiReplyHeader::kMaxHeader));
                return false;
            }
            break;
        case PipeWatch::kEnd:
            header.finish();
            break;
        case PipeWatch::kClientLeft:
            child.terminate(130);
            errorText.format("O cliente fechou a conexão antes da resposta do programa %s", handler.programPath.c_str());
            return false;
        case PipeWatch::kSilent:
            child.terminate(130);
            errorText.format("O programa %s ficou %d segundos sem responder", handler.programPath.c_str(), seconds);
            return false;
        }
    }
    if (!header.valid()) {
        child.terminate(130);
        errorText.format("O programa %s não enviou um cabeçalho de resposta", handler.programPath.c_str());
        return false;
    }
    const bool head = request_.method == kMethodHead;
    std::string start = header.statusLine();
    start.append(header.buffer(), 0, head ? header.headerLength() : header.buffer().size());
    if (!sendText(start)) {
        child.terminate(130);
        return true;
    }
    // Once the header is out, a client that left or a program that went silent cuts the
    // reply.
    for (;;) {
        const PipeWatch::Result r = output.read(buffer, sizeof buffer, n, g_silenceLimitMs.load());
        if (r == PipeWatch::kEnd) break;
        if (r != PipeWatch::kData) {
            child.terminate(130);
            return true;
        }
        if (head || n == 0) continue;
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
