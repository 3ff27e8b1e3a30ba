#include "vpn/tunnel/win/LocalTestServer.h"

#include "core/log/Log.h"
#include "core/net/TextLineReader.h"
#include "core/net/win/AbSocket.h"
#include "vpn/tunnel/TestPage.h"

namespace {

class SocketLines : public LineSource {
public:
    explicit SocketLines(AbSocket& s) : s_(s) {}
    int readLine(char* buffer, int size) override { return s_.readLine(buffer, size); }

private:
    AbSocket& s_;
};

}  // namespace

LocalTestServer::LocalTestServer(LogChannel* log, const char* typeName) : log_(log), typeName_(typeName) {}

LocalTestServer::~LocalTestServer() { stop(); }

bool LocalTestServer::start(uint32_t address, int port) {
    auto listener = std::make_unique<AbSocket>();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    if (port < 1 || port > 65535 || !listener->listen(uint16_t(port), &at)) {
        writeLog(log_, kLogWarning, "%s: Cannot start test web server at port %d", typeName_.c_str(), port);
        return false;
    }
    listener_ = std::move(listener);
    stopCounter_ = 0;
    thread_.reset(::CreateThread(nullptr, 0, &LocalTestServer::threadEntry, this, 0, nullptr));
    if (!thread_) {
        writeLog(log_, kLogWarning, "%s: Cannot start test web server at port %d", typeName_.c_str(), port);
        listener_.reset();
        return false;
    }
    return true;
}

DWORD WINAPI LocalTestServer::threadEntry(void* self) {
    static_cast<LocalTestServer*>(self)->run();
    return 0;
}

void LocalTestServer::run() {
    while (!stopping()) {
        const int ready = waitReadable(kAcceptSliceMs, listener_.get());
        if (stopping()) break;
        if (ready == 0) continue;
        AbSocket* accepted = ready > 0 ? listener_->accept(nullptr, AbSocket::kTimeoutOn | kIdleMinutes) : nullptr;
        if (!accepted) {
            if (!stopping()) ::Sleep(kAcceptRetryMs);
            continue;
        }
        std::unique_ptr<AbSocket> connection(accepted);
        {
            std::lock_guard<std::mutex> g(connectionLock_);
            connection_ = connection.get();
        }
        if (!stopping()) serve(*connection);
        {
            std::lock_guard<std::mutex> g(connectionLock_);
            connection_ = nullptr;
        }
    }
}

void LocalTestServer::serve(AbSocket& connection) {
    SocketLines lines(connection);
    if (!tunnel::readTestRequest(lines)) return;
    const std::string& page = tunnel::testPageAnswer();
    if (connection.send(page.data(), int(page.size()), 0) == int(page.size())) connection.shutdown(SD_SEND);
}

void LocalTestServer::stop() {
    if (!thread_) {
        listener_.reset();
        return;
    }
    ++stopCounter_;
    // A closed socket wakes the thread wherever it waits: for a connection, or for a
    // connection's request.
    listener_->close(false);
    {
        std::lock_guard<std::mutex> g(connectionLock_);
        if (connection_) connection_->close(false);
    }
    DWORD r = WAIT_TIMEOUT;
    for (int i = 0; i < kStopWaits && r == WAIT_TIMEOUT; ++i) r = ::WaitForSingleObject(thread_.get(), kStopWaitMs);
    if (r != WAIT_OBJECT_0) {
        ::TerminateThread(thread_.get(), 1);
        writeLog(log_, kLogWarning, "%s: Cannot stop HTTP test server thread, killing thread", typeName_.c_str());
    }
    thread_.reset();
    listener_.reset();
}
