// Flowshim: the packet-capture layer as the tunnel's handlers use it: captured IP packets
// out and injected packets in, intercepted TCP connections accepted and reverse
// connections made on behalf of a stream's source. The driver clients implement it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/text/RcString.h"

class Flowshim {
public:
    virtual ~Flowshim() = default;

    // Signalled while captured packets wait.
    virtual HANDLE packetEvent() = 0;
    // Signalled while intercepted connections wait to be accepted.
    virtual HANDLE acceptEvent() = 0;
    // One captured packet into `buffer`: its length, 0 when none waits, below 0 on error.
    virtual int receivePacket(uint8_t* buffer, int size) = 0;
    // Injects one packet; false on error.
    virtual bool sendPacket(const uint8_t* data, int length) = 0;
    // Accepts one intercepted connection: the socket and the connection's source and the
    // destination the local client asked for (addresses in network order, ports in host
    // order). Below 0 when none could be accepted.
    virtual int acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort,
                                  uint32_t* destination, uint16_t* destinationPort) = 0;
    // Connects to `destination` on behalf of `source`; INVALID_SOCKET on failure.
    virtual SOCKET connectReverseNat(uint32_t source, uint16_t sourcePort, uint32_t destination,
                                     uint16_t destinationPort) = 0;
    virtual void setDirectConnect(bool on) = 0;
    virtual void setCaptureAllInterfaces(bool on) = 0;
    // The text of the last error (empty when none).
    virtual RcString errorText() const = 0;
};
