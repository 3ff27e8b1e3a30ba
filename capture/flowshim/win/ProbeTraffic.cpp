/*
 * Keeps the process-wide ProbeTraffic as an atomic pointer; while it is null, calls go to a
 * built-in implementation that hands them straight to Winsock.
 */
#include "capture/flowshim/win/ProbeTraffic.h"

#include <atomic>

namespace {

// The port comes in host order and is converted here; the address is taken as already in network
// order.
sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

class SystemProbeTraffic : public ProbeTraffic {
public:
    bool connect(SOCKET socket, uint32_t destination, uint16_t port) override {
        const sockaddr_in to = socketAddress(destination, port);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
        // A non-blocking connect still in progress reports WSAEWOULDBLOCK, which counts as under
        // way.
        return ::WSAGetLastError() == WSAEWOULDBLOCK;
    }
    int sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) override {
        const sockaddr_in to = socketAddress(destination, port);
        return ::sendto(socket, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

SystemProbeTraffic& systemTraffic() {
    // Allocated once and never deleted, so the reference stays valid even while statics are being
    // destroyed.
    static SystemProbeTraffic& t = *new SystemProbeTraffic;
    return t;
}

std::atomic<ProbeTraffic*> g_traffic{nullptr};

}  // namespace

ProbeTraffic& probeTraffic() {
    ProbeTraffic* t = g_traffic.load();
    return t ? *t : systemTraffic();
}

ProbeTraffic* setProbeTraffic(ProbeTraffic* traffic) {
    ProbeTraffic* previous = g_traffic.exchange(traffic);
    // A null previous means the system object was in use, so that object is returned; passing the
    // result back restores what was there.
    return previous ? previous : &systemTraffic();
}
