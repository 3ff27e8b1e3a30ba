// The HTTP server as its Wine tests see it: an instance on a port the system picks, with
// its document root, data directory (error pages, track file) and log in a folder of the
// test's own, the handler programs of the tests (a CGI program, a FastCGI responder, an
// ISAPI library) mapped to extensions, and a client that speaks raw bytes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/registry/win/TestRegistryRoot.h"
#include "management/httpsrv/HttpsrvRecords.h"
#include "management/httpsrv/win/HttpsrvService.h"
#include "support/TestFiles.h"

namespace httptest {

// The Windows path of a handler program the build made beside the tests.
std::string probePath(const char* file);

class TestHttpServer : public HttpsrvService {
public:
    TestHttpServer();
    // Connections still ending must not outlive the service.
    ~TestHttpServer() override;
};

class HttpWorld {
public:
    HttpWorld();
    ~HttpWorld();
    HttpWorld(const HttpWorld&) = delete;
    HttpWorld& operator=(const HttpWorld&) = delete;

    // A configuration of the server's own type with the world's DOCROOT and log, port 0
    // and no handler rows.
    HttpsrvConfig* newConfig(HttpsrvService& server) const;
    static void addExtension(HttpsrvConfig& config, const char* extension, const std::string& handler,
                             int maxThreads = HttpExtension::kDefaultMaxThreads);
    // The test programs as handlers: ".fcgi" (FastCGI, at most `fastCgiThreads`
    // instances), ".isa" (ISAPI), ".cgi" (CGI).
    static void addProbes(HttpsrvConfig& config, int fastCgiThreads = HttpExtension::kDefaultMaxThreads);
    // Installs the configuration (the caller's reference is released) and starts the
    // server; false when it does not listen.
    bool start(HttpsrvService& server, HttpsrvConfig* config);

    std::string docroot() const { return dir.file("wwwroot"); }
    std::string logPath() const { return dir.file("httpsrv.log"); }
    std::string logText() const { return testsupport::readFile(logPath()); }
    bool waitForLog(const std::string& text, int timeoutMs = 10000) const;
    // Writes a file below the document root.
    void put(const std::string& name, const std::string& content) const;

    testsupport::TempDir dir{"httpsrv"};
    TestRegistryRoot registry;
    int port = 0;
};

// One client connection with raw bytes (bounded waits throughout).
class HttpClient {
public:
    explicit HttpClient(int port);
    // From a loopback address of the test's choice ("127.0.0.2", say); a `receiveBuffer`
    // other than 0 is the socket's receive buffer (a client that reads little or nothing
    // then holds little of the reply).
    HttpClient(int port, const char* from, int receiveBuffer = 0);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool connected() const { return s_ != INVALID_SOCKET; }
    bool send(const std::string& bytes);
    // Shuts the sending side only: the server sees the end of the requests, the replies
    // still come.
    bool endSending();
    // Reads until `done` holds for what came so far, the server closes, or the time runs
    // out; everything received.
    std::string readUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 10000);
    std::string readToClose(int timeoutMs = 10000) {
        return readUntil([](const std::string&) { return false; }, timeoutMs);
    }
    // Whether the server closed the connection.
    bool closedByServer() const { return closed_; }
    // Reads on a thread of its own until the server closes, and then closes this end too
    // (as a browser does), while the test's thread waits for something else; the reply
    // comes from backgroundReply(), which waits for that thread.
    void readInBackground(int timeoutMs = 10000);
    std::string backgroundReply();
    // Reads `piece` bytes at most every `pauseMs` until the server closes or the time runs
    // out: a slow reader that keeps reading.
    std::string readSlowlyToClose(int piece, int pauseMs, int timeoutMs);
    // Nothing arrives within `ms` and the connection stays open.
    bool silentFor(int ms);
    void close();

private:
    SOCKET s_ = INVALID_SOCKET;
    bool closed_ = false;
    std::string early_;   // bytes read by silentFor
    std::thread reader_;
    std::string backgroundReply_;
};

// The process's temporary folder (TMP and TEMP) made `folder` (created here) while it
// lives, so the tests see the files the server keeps there.
class TempFolder {
public:
    explicit TempFolder(const std::string& folder);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::string old_[2];
};
// The ".tmp" files in `folder` and their bytes together (none when it cannot be listed).
int tmpFilesIn(const std::string& folder);
uint64_t tmpBytesIn(const std::string& folder);
// A handler program that wrote its process id to `tag`.pid beside the test programs
// (the CGI probe's misbehave modes), opened to wait for its end; its `tag`.go is then
// written so that it goes on. Null when it did not start within 10 s. forgetProbeProgram
// removes both files.
HANDLE openProbeProgram(const std::string& tag);
void forgetProbeProgram(const std::string& tag);

// Sends the request and reads until the server closes.
std::string roundTrip(int port, const std::string& raw, int timeoutMs = 15000);
std::string bodyOf(const std::string& reply);
std::string statusOf(const std::string& reply);
// The number after "pid=" in a reply (the test FastCGI responder's process); 0 when none.
unsigned long pidIn(const std::string& reply);

}  // namespace httptest
