// RawSocketIo: the raw IP socket through which the old capture driver takes the packets it
// injects (IP protocol 222: the driver picks them up on their way out). The system's
// implementation is Winsock's; Wine refuses a raw socket of protocol 222
// (WSAEPROTONOSUPPORT, 10043, even as root), so tests and simulated runs put in place a
// stand-in that records what would have gone out (standins/simdevices). Failures leave
// the Winsock error set, as the system does.
#pragma once

#include <winsock2.h>
#include <windows.h>

class RawSocketIo {
public:
    virtual ~RawSocketIo() = default;
    // A raw IPv4 socket of the protocol; INVALID_SOCKET on failure.
    virtual SOCKET open(int protocol) = 0;
    // setsockopt; 0 or SOCKET_ERROR.
    virtual int setOption(SOCKET s, int level, int name, const char* value, int size) = 0;
    // Sends the bytes to the address; the bytes sent or SOCKET_ERROR.
    virtual int sendTo(SOCKET s, const char* data, int size, const sockaddr_in& to) = 0;
    virtual void close(SOCKET s) = 0;
};

RawSocketIo& rawSocketIo();
// Puts `io` in place of the system's (null: the system's again); returns what was in place.
RawSocketIo* setRawSocketIo(RawSocketIo* io);
