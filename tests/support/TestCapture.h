// Capture-layer values for tests of both builds: ports in network order, route snapshot
// entries and interface captures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture/netdriver/CaptureRuleTable.h"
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

// A capture rule for the traffic into a network: its action, target and target port
// (network order), any protocol unless one is given.
inline CaptureRule networkRule(const char* network, const char* mask, uint16_t action, uint32_t target,
                               uint8_t protocol = 0, uint16_t targetPort = 0) {
    CaptureRule r;
    r.destination = dotted(network);
    r.destinationMask = dotted(mask);
    r.protocol = protocol;
    r.action = action;
    r.target = target;
    r.targetPort = targetPort;
    return r;
}

// The same for ICMP messages of any type and code (255 in the low byte of both "ports").
inline CaptureRule anyIcmpRule(const char* network, const char* mask, uint16_t action, uint32_t target) {
    CaptureRule r = networkRule(network, mask, action, target, netdriver::kProtocolIcmp);
    const uint8_t any[2] = {255, 0};
    std::memcpy(&r.sourcePortLow, any, 2);
    std::memcpy(&r.destinationPortLow, any, 2);
    return r;
}

}  // namespace testsupport
