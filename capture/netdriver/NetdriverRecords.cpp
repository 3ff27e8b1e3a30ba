#include "capture/netdriver/NetdriverRecords.h"

#include <cstring>

#include "capture/netdriver/RecordFields.h"

using namespace netdriver;

using recordfields::get;
using recordfields::put;

void encodeInterfaceCapture(const InterfaceCapture& r, uint8_t (&out)[kInterfaceCaptureBytes]) {
    std::memset(out, 0, sizeof out);
    put(out, 20, r.captForward);
    put(out, 24, r.captIn);
    put(out, 28, r.capOut);
    put(out, 32, r.interfaceId);
    put(out, 40, r.protocols);
    put(out, 44, r.instance);
}

bool decodeInterfaceCapture(const uint8_t* bytes, size_t length, InterfaceCapture& r) {
    if (!bytes || length < kInterfaceCaptureBytes) return false;
    r.captForward = get<uint32_t>(bytes, 20);
    r.captIn = get<uint32_t>(bytes, 24);
    r.capOut = get<uint32_t>(bytes, 28);
    r.interfaceId = get<uint32_t>(bytes, 32);
    r.protocols = get<uint32_t>(bytes, 40);
    r.instance = get<uint64_t>(bytes, 44);
    return true;
}

void encodeCaptureRule(const CaptureRule& r, uint8_t (&out)[kCaptureRuleBytes]) {
    std::memset(out, 0, sizeof out);
    put(out, 20, r.source);
    put(out, 24, r.sourceMask);
    put(out, 28, r.destination);
    put(out, 32, r.destinationMask);
    put(out, 36, r.sourceNegated);
    put(out, 37, r.destinationNegated);
    put(out, 39, r.protocol);
    put(out, 40, r.interfaceIndex);
    put(out, 44, r.sourcePortLow);
    put(out, 46, r.sourcePortHigh);
    put(out, 48, r.destinationPortLow);
    put(out, 50, r.destinationPortHigh);
    put(out, 52, r.connectionOpening);
    put(out, 54, r.action);
    put(out, 56, r.target);
    put(out, 60, r.targetPort);
    put(out, 64, r.layer);
}

bool decodeCaptureRule(const uint8_t* bytes, size_t length, CaptureRule& r) {
    if (!bytes || length < kCaptureRuleBytes) return false;
    r.source = get<uint32_t>(bytes, 20);
    r.sourceMask = get<uint32_t>(bytes, 24);
    r.destination = get<uint32_t>(bytes, 28);
    r.destinationMask = get<uint32_t>(bytes, 32);
    r.sourceNegated = bytes[36];
    r.destinationNegated = bytes[37];
    r.protocol = bytes[39];
    r.interfaceIndex = get<uint32_t>(bytes, 40);
    r.sourcePortLow = get<uint16_t>(bytes, 44);
    r.sourcePortHigh = get<uint16_t>(bytes, 46);
    r.destinationPortLow = get<uint16_t>(bytes, 48);
    r.destinationPortHigh = get<uint16_t>(bytes, 50);
    r.connectionOpening = get<uint16_t>(bytes, 52);
    r.action = get<uint16_t>(bytes, 54);
    r.target = get<uint32_t>(bytes, 56);
    r.targetPort = get<uint16_t>(bytes, 60);
    r.layer = get<uint64_t>(bytes, 64);
    return true;
}

void encodeNatEntry(const NatEntry& r, uint8_t (&out)[kNatEntryBytes]) {
    std::memset(out, 0, sizeof out);
    put(out, 0, r.refCount);
    put(out, 8, r.lastUse);
    put(out, 16, r.protocol);
    put(out, 20, r.addressA);
    put(out, 24, r.addressB);
    put(out, 28, r.portA);
    put(out, 30, r.portB);
    put(out, 64, r.kind);
    put(out, 65, r.kindCopy);
    put(out, 68, r.translatedAddress);
    put(out, 72, r.translatedPort);
    put(out, 76, r.reverseInterface);
    put(out, 80, r.forwardInterface);
    put(out, 84, r.reverseInbound);
    put(out, 85, r.forwardInbound);
}

bool decodeNatEntry(const uint8_t* bytes, size_t length, NatEntry& r) {
    if (!bytes || length < kNatEntryBytes) return false;
    r.refCount = get<int32_t>(bytes, 0);
    r.lastUse = get<int64_t>(bytes, 8);
    r.protocol = get<uint32_t>(bytes, 16);
    r.addressA = get<uint32_t>(bytes, 20);
    r.addressB = get<uint32_t>(bytes, 24);
    r.portA = get<uint16_t>(bytes, 28);
    r.portB = get<uint16_t>(bytes, 30);
    r.kind = bytes[64];
    r.kindCopy = bytes[65];
    r.translatedAddress = get<uint32_t>(bytes, 68);
    r.translatedPort = get<uint16_t>(bytes, 72);
    r.reverseInterface = get<uint32_t>(bytes, 76);
    r.forwardInterface = get<uint32_t>(bytes, 80);
    r.reverseInbound = bytes[84];
    r.forwardInbound = bytes[85];
    return true;
}

void encodeNatKey(const NatKey& k, uint8_t (&out)[kNatKeyBytes]) {
    std::memset(out, 0, sizeof out);
    put(out, 0, k.addressA);
    put(out, 4, k.addressB);
    put(out, 8, k.portA);
    put(out, 10, k.portB);
    put(out, 12, k.protocol);
}

bool decodeNatKey(const uint8_t* bytes, size_t length, NatKey& k) {
    if (!bytes || length < kNatKeyBytes) return false;
    k.addressA = get<uint32_t>(bytes, 0);
    k.addressB = get<uint32_t>(bytes, 4);
    k.portA = get<uint16_t>(bytes, 8);
    k.portB = get<uint16_t>(bytes, 10);
    k.protocol = get<uint16_t>(bytes, 12);
    return true;
}

void encodeTranslation(const Translation& t, uint8_t (&out)[kTranslationBytes]) {
    std::memset(out, 0, sizeof out);
    put(out, 0, t.kind);
    put(out, 4, t.address);
    put(out, 8, t.port);
}

bool decodeTranslation(const uint8_t* bytes, size_t length, Translation& t) {
    if (!bytes || length < kTranslationBytes) return false;
    t.kind = get<uint16_t>(bytes, 0);
    t.address = get<uint32_t>(bytes, 4);
    t.port = get<uint16_t>(bytes, 8);
    return true;
}

void encodeRequest(const DriverRequest& request, uint8_t* out, size_t size) {
    std::memset(out, 0, size);
    put(out, 0, kRequestMagic);
    put(out, 2, kRequestVersion);
    put(out, 4, request.layer);
    put(out, 8, request.queueId);
    put(out, 16, request.argument);
}

bool decodeRequest(const uint8_t* bytes, size_t length, DriverRequest& request) {
    if (!bytes || length < kRequestBytes) return false;
    if (get<uint16_t>(bytes, 0) != kRequestMagic || get<uint16_t>(bytes, 2) != kRequestVersion) return false;
    request.layer = get<uint32_t>(bytes, 4);
    request.queueId = get<int32_t>(bytes, 8);
    request.argument = get<uint64_t>(bytes, 16);
    return true;
}
