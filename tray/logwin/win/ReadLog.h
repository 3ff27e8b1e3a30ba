// ReadLog: the message window's log reader. A thread with a control connection of its
// own to the local service: it logs in as the administrator, sends "STARTLOG" and hands
// every line of the stream, on the user-interface thread, to the window it was started
// for, until that window lets go of it.
//
// The window and its reader share one reference-counted link: the window lets go by
// clearing it (which also wakes the reader by shutting its socket down), and the reader
// looks at it before every hand-over. Neither ever reaches the other through a pointer
// the other may have freed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <mutex>

#include "core/text/RcString.h"
#include "ui/widgets/win/WorkerThread.h"

class TLogWindow;

// Where the reader finds the service and the administrator's password.
struct LogReaderEnvironment {
    RcString controlAddress = "localhost";   // port 9025 unless it names another
    HKEY passwordRoot = HKEY_LOCAL_MACHINE;
    RcString passwordKey = "\\Software\\Corvane\\Corvane VPN\\USERDB\\USERS\\administrador";
};

class ReadLogLink {
public:
    explicit ReadLogLink(TLogWindow* window) : window_(window) {}

    // User-interface thread: the window lines go to, null once it let go.
    TLogWindow* window() const { return window_; }
    // User-interface thread: the window lets go; a reader blocked on its stream wakes.
    void letGo();

    // Reader thread: the connection's socket from its connect on (the login included),
    // so that letGo can wake it. False when the window has let go already (the reader
    // then ends).
    bool attachSocket(SOCKET socket);
    // Reader thread, before it closes the socket.
    void detachSocket();
    // Reader thread, before each request: whether the window has let go.
    bool letGoAlready();

private:
    TLogWindow* window_;
    std::mutex lock_;   // guards socket_ and letGo_ (window_ is used on one thread only)
    SOCKET socket_ = INVALID_SOCKET;
    bool letGo_ = false;
};

class ReadLog {
public:
    static constexpr int kLineBuffer = 1024;

    ReadLog(TLogWindow& window, const LogReaderEnvironment& environment);
    ~ReadLog();
    ReadLog(const ReadLog&) = delete;
    ReadLog& operator=(const ReadLog&) = delete;

    // Starts the thread. False when it could not be started.
    bool start();
    bool running() const { return thread_.running(); }
    const std::shared_ptr<ReadLogLink>& link() const { return link_; }

private:
    void Execute(ui::WorkerThread& self);

    std::shared_ptr<ReadLogLink> link_;
    LogReaderEnvironment environment_;
    ui::WorkerThread thread_;
};
