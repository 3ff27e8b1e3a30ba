// Capture-layer values for tests of both builds: ports in network order, route snapshot
// entries and interface captures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture/netdriver/NetdriverRecords.h"
#include "core/net/RouteTables.h"
#include "support/TestAddress.h"

namespace testsupport {

// A port as it stands in packets and records.
inline uint16_t networkPort(uint16_t host) {
    const uint8_t b[2] = {uint8_t(host >> 8), uint8_t(host)};
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

inline RouteEntry routeEntry(const char* destination, const char* mask, const char* local, unsigned index) {
    RouteEntry r;
    r.destination = dotted(destination);
    r.mask = dotted(mask);
    r.localAddress = dotted(local);
    std::snprintf(r.interfaceName, sizeof r.interfaceName, "%u", index);
    return r;
}

inline InterfaceCapture interfaceCapture(uint32_t forward, uint32_t in, uint32_t out, uint32_t index,
                                         uint32_t protocols = 0) {
    InterfaceCapture c;
    c.captForward = forward;
    c.captIn = in;
    c.capOut = out;
    c.interfaceId = index;
    c.protocols = protocols;
    return c;
}

}  // namespace testsupport
