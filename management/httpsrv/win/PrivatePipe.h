// Named pipes of the HTTP server that no other process may reach: a name made from the
// system's random source, one instance, an access list for the service's own account; and
// the reads the server makes on them while it watches its client's socket for its close.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "core/sys/win/Handles.h"

// "\\.\pipe\cv-httpsrv-<purpose>-<32 hexadecimal digits>"; empty when the random source
// failed.
std::string unpredictablePipeName(const char* purpose);

// The server end of a new pipe of that name: one instance, refused when the name exists
// already, reachable by the account this process runs as and no other, not from another
// machine; synchronous (the program that gets it as its listening handle reads it so).
// Then this side's end, connected at once and open for overlapped reads and writes, so no
// other process can take the one instance. False with the system's error as the last
// error.
bool makePrivatePipe(const std::string& name, UniqueHandle& serverEnd, UniqueHandle& clientEnd);

// Writes all of it to a handle open for overlapped writes; false when a write fails.
bool writePipe(HANDLE pipe, const char* data, size_t length);

// As writePipe, with the caller's manual-reset event for the writes, but a piece of which
// the reader takes nothing for `limitMs` stops the writing: false, with `stalled` set.
bool writePipeWithin(HANDLE pipe, HANDLE event, const char* data, size_t length, DWORD limitMs, bool& stalled);

// Reads from a pipe open for overlapped reads while the client's socket is watched for
// its close (an overlapped look at its next byte, which takes nothing and leaves the
// socket blocking). Once the client has sent something, it is no longer watched.
class PipeWatch {
public:
    enum Result { kData, kEnd, kClientLeft, kSilent };

    // `client` INVALID_SOCKET: no socket is watched.
    PipeWatch(HANDLE pipe, SOCKET client);
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;
    ~PipeWatch();
    // The read's event could be made.
    bool ready() const { return static_cast<bool>(readEvent_); }

    // Waits for bytes, at most `limitMs` (INFINITE: no limit). kData gives the count in
    // `n`; kEnd when the pipe ended or failed. Whatever it returns, no read into `buffer`
    // is left under way.
    Result read(char* buffer, int size, int& n, DWORD limitMs);

private:
    void cancelPending();
    bool clientStillThere();

    HANDLE pipe_;
    SOCKET client_;
    UniqueHandle readEvent_;
    UniqueHandle clientEvent_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    OVERLAPPED clientOverlapped_{};
    char peekByte_ = 0;
    bool peeking_ = false;
    bool watching_ = false;
    bool clientGone_ = false;
};
