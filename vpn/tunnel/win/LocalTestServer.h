// LocalTestServer: the client's minimal web server on its VPN address, so that a user can
// check the tunnel from a browser. Every request (any lines up to an empty one) gets the
// fixed page (vpn/tunnel/TestPage.h); one client at a time, on a thread of its own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

class AbSocket;
class LogChannel;

class LocalTestServer {
public:
    static constexpr uint32_t kIdleMinutes = 2;    // a connection's idle time-out
    static constexpr DWORD kAcceptSliceMs = 2000;
    static constexpr DWORD kAcceptRetryMs = 1000;
    static constexpr int kStopWaits = 6;
    static constexpr DWORD kStopWaitMs = 1000;

    // Log lines go to `log` and begin with `typeName`.
    LocalTestServer(LogChannel* log, const char* typeName);
    virtual ~LocalTestServer();
    LocalTestServer(const LocalTestServer&) = delete;
    LocalTestServer& operator=(const LocalTestServer&) = delete;

    // Listens on address:port (network order, host order) and starts the thread. False,
    // after "<type>: Cannot start test web server at port <port>", when it cannot listen
    // (a port outside 1 to 65535 included).
    bool start(uint32_t address, int port);
    // Ends the thread: its sockets are closed to wake it, then it is waited for up to six
    // seconds; only a thread that still runs then is ended forcibly, with the line
    // "<type>: Cannot stop HTTP test server thread, killing thread".
    void stop();
    bool running() const { return thread_.valid(); }

protected:
    // One connection: the request, then the answer when it is due.
    virtual void serve(AbSocket& connection);

private:
    static DWORD WINAPI threadEntry(void* self);
    void run();
    bool stopping() const { return stopCounter_.load() != 0; }

    LogChannel* log_;
    RcString typeName_;
    std::unique_ptr<AbSocket> listener_;
    UniqueHandle thread_;
    std::atomic<long> stopCounter_{0};
    std::mutex connectionLock_;       // guards connection_
    AbSocket* connection_ = nullptr;  // the connection being served, owned by the thread
};
