/*
 * Packs and unpacks the 12-byte request and packet address with memcpy, fields in host byte order,
 * and checks open's parameters.
 */
#include "capture/divert/DivertRequest.h"

#include <cstring>

using namespace divert;

void encodeDivertRequest(uint64_t argument, uint8_t (&out)[kRequestBytes]) {
    std::memcpy(out, &kRequestMagic, 4);
    std::memcpy(out + 4, &argument, 8);
}

bool decodeDivertRequest(const uint8_t* bytes, size_t length, uint64_t& argument) {
    uint32_t magic = 0;
    if (!bytes || length < kRequestBytes) return false;
    std::memcpy(&magic, bytes, 4);
    if (magic != kRequestMagic) return false;
    std::memcpy(&argument, bytes + 4, 8);
    return true;
}

void encodeDivertAddress(const DivertAddress& a, uint8_t (&out)[kAddressBytes]) {
    // Zeroed first so the three reserved bytes go out as 0.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, &a.interfaceIndex, 4);
    std::memcpy(out + 4, &a.subInterfaceIndex, 4);
    out[8] = a.direction;
}

bool decodeDivertAddress(const uint8_t* bytes, size_t length, DivertAddress& a) {
    if (!bytes || length < kAddressBytes) return false;
    std::memcpy(&a.interfaceIndex, bytes, 4);
    std::memcpy(&a.subInterfaceIndex, bytes + 4, 4);
    a.direction = bytes[8];
    return true;
}

bool divertParametersValid(int layer, int priority, uint64_t flags) {
    if (layer != kLayerNetwork && layer != kLayerForward) return false;
    if (priority < kPriorityLowest || priority > kPriorityHighest) return false;
    if (flags & ~(kFlagSniff | kFlagDrop)) return false;
    // Sniff (1) and drop (2) each pass alone, but both together (3) are refused; any other bit, as
    // in 4, already failed above.
    return flags != (kFlagSniff | kFlagDrop);
}
