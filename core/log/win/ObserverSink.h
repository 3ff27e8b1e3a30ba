// Where an observer's lines go: a connected client, reached through a small interface so
// that any socket class (or a test double) can carry the stream.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "core/sys/win/Handles.h"

class ObserverSink {
public:
    enum class SendResult { kSent, kWouldBlock, kFailed };

    // Closes the connection without a graceful drain.
    virtual ~ObserverSink() = default;
    // Binds `event` to the connection's network events (FD_* bits); the first binding
    // also makes the connection non-blocking. False on failure.
    virtual bool selectEvents(HANDLE event, long networkEvents) = 0;
    // One non-blocking write. kSent with the bytes taken in `sent` (1 to length; fewer is
    // a short write), kWouldBlock when nothing could be taken, kFailed otherwise.
    virtual SendResult send(const char* data, int length, int& sent) = 0;
};

// A Winsock socket, owned: closed with a zero linger time when the sink goes.
class SocketObserverSink : public ObserverSink {
public:
    explicit SocketObserverSink(SOCKET socket) : socket_(socket) {}
    ~SocketObserverSink() override;
    SocketObserverSink(const SocketObserverSink&) = delete;
    SocketObserverSink& operator=(const SocketObserverSink&) = delete;

    bool selectEvents(HANDLE event, long networkEvents) override;
    SendResult send(const char* data, int length, int& sent) override;
    SOCKET socket() const { return socket_.get(); }

private:
    UniqueSocket socket_;
};
