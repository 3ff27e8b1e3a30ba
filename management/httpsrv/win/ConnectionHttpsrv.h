// ConnectionHttpsrv: one HTTP connection's request loop on a worker thread of its
// service. A request is read, its path resolved and answered (file, directory page,
// redirect, not-found page, or a handler run); a keep-alive connection waits up to 15 s
// for its next request and serves at most 21.
//
// The handler kinds live in files of their own (CgiHandler.cpp, FastCgiHandler.cpp,
// IsapiHandler.cpp, AdminHandler.cpp); each answers true, or false with the error text
// that the error page shows.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/net/win/Connection.h"
#include "core/sys/win/Handles.h"
#include "management/httpsrv/AdminForm.h"
#include "management/httpsrv/CgiReply.h"
#include "management/httpsrv/HttpRequest.h"
#include "management/httpsrv/HttpsrvRecords.h"
#include "management/httpsrv/PathResolver.h"
#include "management/httpsrv/RequestEnvironment.h"

class HttpsrvService;

// A connection of the HTTP server family; nothing of its own.
class HTTPCOMM_Connection : public Connection {
public:
    using Connection::Connection;
};

class ConnectionHttpsrv : public HTTPCOMM_Connection {
public:
    static constexpr int kMaxRequests = 21;
    static constexpr DWORD kIdleWaitMs = 15000;
    static constexpr DWORD kIdleWaitStepMs = 500;
    static constexpr int kFileBlock = 4096;
    // The request line and headers (with the TLS handshake on a first request) must arrive
    // within this; a request body may pause this long between its pieces; the reading
    // after the last reply, until the client closes, lasts at most this.
    static constexpr uint32_t kHeadDeadlineMs = 20000;
    static constexpr uint32_t kBodySilenceMs = 30000;
    static constexpr uint32_t kDrainDeadlineMs = 3000;
    // The administration handler's pause after a wrong password and after a bad token.
    static constexpr uint32_t kBadLoginDelayMs = 2000;
    static constexpr uint32_t kBadTokenDelayMs = 1000;
    static void setAdminPausesForTests(uint32_t badLoginMs, uint32_t badTokenMs);
    // Tests shorten the three limits (0: the value above).
    static void setTimeLimitsForTests(uint32_t headMs, uint32_t bodySilenceMs, uint32_t drainMs);
    // A FastCGI request's body is stored (past 64 KB in a temporary file) until a program
    // takes it: at most this much for one request, and this much in the temporary files of
    // all the bodies of the process waiting at once. A body past the first is answered 413,
    // one the second cannot cover 503, before any of it is read; the connection then closes.
    static constexpr int64_t kMaxStoredBody = 4 * 1024 * 1024;
    static constexpr int64_t kStoredBodyBudget = 64 * 1024 * 1024;
    // 0 restores the value above.
    static void setStoredBodyLimitsForTests(int64_t perRequest, int64_t processBudget);
    // A reply the client does not take ends the connection: a send that makes no progress
    // for this long fails (each piece of at most AbSocket::kSendPiece bytes has it anew), as
    // every later send of the connection does, and no further request is read.
    static constexpr uint32_t kSendStallMs = 60000;
    // 0 restores the limit above.
    static void setSendStallForTests(uint32_t ms);
    // A CGI or FastCGI program that writes nothing (or takes none of its input) for this
    // long is ended.
    static constexpr DWORD kCgiSilenceLimitMs = 60000;
    // 0 restores the limit above.
    static void setCgiSilenceLimitForTests(DWORD ms);
    static DWORD programSilenceLimitMs();

    // Takes over the caller's reference to `config`.
    ConnectionHttpsrv(HttpsrvService* service, CV_IPv4Socket* socket, Session* session, HttpsrvConfig* config);

    void run() override;
    // Also ends a wait for the next request.
    void close() override;

    void setWorkerThreadId(uint32_t id) { workerId_ = id; }
    uint32_t workerThreadId() const { return workerId_; }

    // --- for the handlers ---
    // Sends all the bytes; false when a send fails (or one failed before).
    bool sendAll(const char* data, size_t length);
    bool sendText(const std::string& text) { return sendAll(text.data(), text.size()); }
    const HttpRequest& request() const { return request_; }
    const std::string& translated() const { return translated_; }
    const std::string& query() const { return resolution_.query; }
    const std::string& peerText() const { return peer_; }
    RequestEnvironment& environment() { return environment_; }
    HttpsrvConfig& config() { return *config_; }
    HttpsrvService& httpService() { return *httpService_; }
    // The reply may keep the connection: the client asks for it, this is not the last
    // request the connection serves, and the request's body ends where this server can
    // tell (no Transfer-Encoding, no bad or differing Content-Length). The caller also
    // reads any body the request has.
    bool mayKeepAlive() const;

protected:
    ~ConnectionHttpsrv() override;
    // The connection runs on a worker of its service's pool, not on a thread of its own.
    bool launchThread() override;

private:
    friend struct IsapiCallbacks;

    void serve();
    bool waitForNextRequest(CV_IPv4Socket& socket);
    // Shuts the sending side and drops the client's input until it closes, within the
    // drain deadline.
    void closeGracefully(CV_IPv4Socket& socket);
    // The socket's close that follows resets the connection and drops what is still queued
    // for the client (logged when it cannot be set; the close is then a plain one).
    void resetOnClose(CV_IPv4Socket& socket);
    // `name` in the error pages folder when not absolute. Nothing is sent when the file
    // cannot be opened. The keep-alive flag is set only when asked and the request wants
    // it. False when the file opens as anything but a disk file: nothing is sent.
    bool sendFile(const std::string& name, const char* status, bool absolute, uint64_t* counter, bool keepAliveAsked,
                  const char* authLine);
    void sendDirectoryPage();
    void runHandler(HandlerInfo& handler);
    void sendErrorPage(const RcString& errorText);
    void accessLine(int level, const char* status);

    bool runCgi(HandlerInfo& handler, RcString& errorText);
    bool runFastCgi(HandlerInfo& handler, RcString& errorText);
    bool runIsapi(HandlerInfo& handler, RcString& errorText);
    bool runAdmin(HandlerInfo& handler, RcString& errorText);
    bool changePassword(const FormPairs& form, RcString& errorText);
    bool readLog(const FormPairs& form, RcString& errorText);
    // What an ISAPI extension writes: all of it, or the header alone for a HEAD request.
    bool sendReply(const char* data, size_t length);
    // Reads body bytes (at most `length`) from the client: the count, 0 at its end.
    int readBody(char* buffer, int length);

    HttpsrvService* const httpService_;
    HttpsrvConfig* const config_;
    uint32_t workerId_ = 0;
    std::string peer_;
    HttpRequest request_;
    BodyFraming body_;
    bool lastRequest_ = false;   // the last request the connection serves
    PathResolution resolution_;
    std::string translated_;
    RequestEnvironment environment_;
    int64_t bodyRead_ = 0;
    bool keepAlive_ = false;
    bool sendFailed_ = false;   // the client stopped taking its reply, or went
    std::atomic<bool> closing_{false};
    UniqueHandle completion_;   // an ISAPI call's end of a pending request
    HeaderOnly headerOnly_;     // an ISAPI reply to a HEAD request
};

// The fixed answers of the handler entry.
extern const char* const kPostWithoutLength;
