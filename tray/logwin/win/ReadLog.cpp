#include "tray/logwin/win/ReadLog.h"

#include "tray/control/win/ControlConnection.h"
#include "tray/logwin/LogLines.h"
#include "tray/logwin/win/LogWindow.h"

void ReadLogLink::letGo() {
    window_ = nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    letGo_ = true;
    // Shut down, not closed: the reader still owns the socket and closes it itself.
    if (socket_ != INVALID_SOCKET) ::shutdown(socket_, SD_BOTH);
}

bool ReadLogLink::attachSocket(SOCKET socket) {
    std::lock_guard<std::mutex> lock(lock_);
    if (letGo_) return false;
    socket_ = socket;
    return true;
}

bool ReadLogLink::letGoAlready() {
    std::lock_guard<std::mutex> lock(lock_);
    return letGo_;
}

void ReadLogLink::detachSocket() {
    std::lock_guard<std::mutex> lock(lock_);
    socket_ = INVALID_SOCKET;
}

ReadLog::ReadLog(TLogWindow& window, const LogReaderEnvironment& environment)
    : link_(std::make_shared<ReadLogLink>(&window)), environment_(environment) {}

ReadLog::~ReadLog() {
    // The thread must not wait for a line that will not come before it looks at the link.
    link_->letGo();
}

bool ReadLog::start() {
    return thread_.start([this](ui::WorkerThread& self) { Execute(self); });
}

namespace {

// Reads one stream line. A line longer than the buffer keeps what fits; the rest of it
// is read and dropped, so that its pieces are not taken for lines of their own.
int readStreamLine(AbSocket& socket, char (&buffer)[ReadLog::kLineBuffer]) {
    const int n = socket.readLine(buffer, sizeof buffer);
    if (n <= 0 || buffer[n - 1] == '\n' || n < static_cast<int>(sizeof buffer) - 1) return n;
    char rest[ReadLog::kLineBuffer];
    for (;;) {
        const int more = socket.readLine(rest, sizeof rest);
        if (more <= 0) return more;
        if (rest[more - 1] == '\n') return n;
    }
}

}  // namespace

void ReadLog::Execute(ui::WorkerThread& self) {
    // The link, not this object, is what the thread holds on to.
    const std::shared_ptr<ReadLogLink> link = link_;
    const RcString password =
        storedAdministratorPassword(environment_.passwordRoot, environment_.passwordKey);
    ControlConnection connection;
    // The socket joins the link as soon as it connects: a window that lets go during the
    // login shuts it down, which ends the request and frees the process-wide request lock.
    connection.socketWatch = [&link](SOCKET s) {
        if (s != INVALID_SOCKET) return link->attachSocket(s);
        link->detachSocket();
        return true;
    };
    // A reader that cannot start (no service, a refused login or STARTLOG) tells the
    // window, which would otherwise stay empty without a word; a window that let go has no
    // one to tell.
    auto notStarted = [&] {
        if (!self.stopRequested() && !link->letGoAlready())
            (void)self.synchronize([&] {
                if (TLogWindow* window = link->window()) window->streamEnded();
            });
    };
    if (link->letGoAlready() ||
        !openControlConnection(connection, environment_.controlAddress.c_str(), "administrador",
                               password.c_str()) ||
        link->letGoAlready() || !controlRequest(connection, "STARTLOG", nullptr, nullptr)) {
        connection.clear();
        notStarted();
        return;
    }
    std::unique_ptr<AbSocket> socket = takeSocket(connection);
    connection.socketWatch = nullptr;
    if (!socket) {
        link->detachSocket();
        notStarted();
        return;
    }
    char buffer[kLineBuffer];
    bool ended = false;
    while (!self.stopRequested()) {
        const int n = readStreamLine(*socket, buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        const RcString line = streamLine(buffer, n);
        const bool handedOver = self.synchronize([&] {
            if (TLogWindow* window = link->window())
                window->lineReceived(line);
            else
                self.requestStop();
        });
        if (!handedOver) break;
    }
    link->detachSocket();
    // The service ended the stream (a let-go window has no one to tell).
    if (ended && !self.stopRequested())
        (void)self.synchronize([&] {
            if (TLogWindow* window = link->window()) window->streamEnded();
        });
    socket->close(false);
}
