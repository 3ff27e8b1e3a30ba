// Flowshim: the packet-capture layer as the VPN engine uses it. It intercepts TCP
// connections bound for the VPN networks and hands them over as accepted sockets with
// their original destination, makes outgoing connections that the destination sees as
// coming from a remote peer (reverse NAT), and moves single IP packets between the driver
// and the packet channel. The driver clients implement it (capture/flowshim).
//
// Addresses are IPv4 addresses in network byte order; ports are in host order throughout
// this interface (the drivers' records hold them in network order).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "capture/flowshim/ThreadErrorText.h"
#include "core/text/RcString.h"

// One local interface of the capture layer.
struct LocalInterface {
    uint32_t address = 0;
    uint32_t mask = 0;
    int32_t index = -1;      // interface index; -1 when no interface holds the address
    uint32_t captureId = 0;  // the driver's interface capture made for it (0: none)
};

// A network and its mask.
struct CaptureNetwork {
    uint32_t network = 0;
    uint32_t mask = 0;
};

class Flowshim {
public:
    virtual ~Flowshim() = default;

    // The local interface of the tunnel (replaces the interface list with this one).
    virtual bool setLocalIf(uint32_t address, uint32_t mask) = 0;
    // Replaces the local interface list; false here (an implementation may not keep one).
    virtual bool setLocalInterfaces(const std::vector<LocalInterface>& interfaces) {
        (void)interfaces;
        return false;
    }
    // Redirects connections that come from the networks to `port`.
    virtual bool startNat(uint16_t port, const std::vector<CaptureNetwork>& networks) = 0;
    // The destination that a connection accepted on `socket` from the peer had asked for.
    virtual bool originalDestination(SOCKET socket, uint32_t peerAddress, uint16_t peerPort, uint32_t* address,
                                     uint16_t* port) = 0;
    // Captures the traffic bound for a remote network (port 0: every port); connections to
    // `excludedAddress` (0: none) are left alone.
    virtual bool addNetworkCapture(uint32_t network, uint32_t mask, uint16_t port, uint32_t excludedAddress) = 0;
    virtual bool deleteRoute(uint32_t network, uint32_t mask) = 0;
    virtual void setDirectConnect(bool on) { (void)on; }
    virtual void setCaptureAllInterfaces(bool on) { (void)on; }
    // The address of the virtual adapter's own end (reported as the local interface's).
    virtual void setLoopbackAddress(uint32_t address) { (void)address; }

    // Signalled while intercepted connections wait to be accepted.
    virtual HANDLE acceptEvent() = 0;
    // Accepts one intercepted connection: the socket and the connection's source and the
    // destination the local client asked for. Below 0 when none could be accepted.
    virtual int acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort, uint32_t* destination,
                                  uint16_t* destinationPort) = 0;
    // Connects to `destination` on behalf of `source`; INVALID_SOCKET on failure.
    virtual SOCKET connectReverseNat(uint32_t source, uint16_t sourcePort, uint32_t destination,
                                     uint16_t destinationPort) = 0;
    // Signalled while captured packets wait.
    virtual HANDLE packetEvent() = 0;
    // Injects one packet; false on error.
    virtual bool sendPacket(const uint8_t* data, int length) = 0;
    // One captured packet into `buffer`: its length, 0 when none waits, below 0 on error.
    virtual int receivePacket(uint8_t* buffer, int size) = 0;

    // The message of the calling thread's last failing operation (some successes leave a
    // notice): streams fail on their own threads while the tunnel's thread clears its own.
    virtual RcString errorText() const { return errorText_.get(); }

protected:
    ThreadErrorText errorText_;
};
