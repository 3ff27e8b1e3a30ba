// ProbeTraffic: the door through which the connectivity test sends its traffic towards a
// remote network - one TCP connection and one UDP datagram - so that a capture layer can
// catch them as it catches any application's. The system's implementation hands them to
// the host's stack as they are; a simulated run puts in place one that answers as a
// capture driver would (standins/simdevices: the connection reaches the capture layer's
// listener with its NAT entry, the datagram is queued as a captured IPv4/UDP packet).
// Addresses in network byte order, ports in host order.
#pragma once

#include <winsock2.h>

#include <cstdint>

class ProbeTraffic {
public:
    virtual ~ProbeTraffic() = default;
    // Starts a connection of the non-blocking TCP socket to destination:port. True when
    // it is made or under way; false with the Winsock error as the thread's last error.
    virtual bool connect(SOCKET socket, uint32_t destination, uint16_t port) = 0;
    // Sends one datagram on the UDP socket: the bytes sent, or -1 with the Winsock error.
    virtual int sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) = 0;
};

// The process's door: the system's, unless replaced.
ProbeTraffic& probeTraffic();
// Puts `traffic` in place (null: the system's again) and returns what was in place. For
// tests and simulated runs: set it before a connection is configured.
ProbeTraffic* setProbeTraffic(ProbeTraffic* traffic);
