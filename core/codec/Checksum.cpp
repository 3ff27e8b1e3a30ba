/*
 * Computes Internet checksums over 16-bit words read in memory order, and patches the IP and
 * transport checksums after an address or port is rewritten in place. Words go through memcpy, so
 * the fields need no alignment.
 */
#include "core/codec/Checksum.h"

#include <cstring>

namespace {

uint16_t loadWord(const void* p) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void storeWord(void* p, uint16_t w) { std::memcpy(p, &w, sizeof w); }

}  // namespace

uint32_t onesComplementSum(const void* words, size_t count, uint32_t initial) {
    const unsigned char* p = static_cast<const unsigned char*>(words);
    uint32_t sum = initial;
    for (size_t i = 0; i < count; ++i) sum += loadWord(p + 2 * i);
    return sum;
}

uint16_t foldSum(uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

uint16_t inetChecksum(const void* words, size_t count, size_t skipIndex, uint32_t initial) {
    const unsigned char* p = static_cast<const unsigned char*>(words);
    uint64_t sum = initial;
    for (size_t i = 0; i < count; ++i)
        if (i != skipIndex) sum += loadWord(p + 2 * i);
    return static_cast<uint16_t>(~foldSum(sum));
}

void rewriteAddressPort(uint32_t newAddress, uint16_t newPort, void* ipChecksum, void* transportChecksum,
                        void* addressField, void* portField) {
    unsigned char* addr = static_cast<unsigned char*>(addressField);
    // The old sums must be read before the new address and port are stored over them.
    uint32_t oldA = uint32_t(loadWord(addr)) + loadWord(addr + 2);
    uint32_t oldAP = oldA + (portField ? loadWord(portField) : 0);

    std::memcpy(addr, &newAddress, sizeof newAddress);
    if (portField) storeWord(portField, newPort);

    uint32_t newA = uint32_t(loadWord(addr)) + loadWord(addr + 2);
    uint16_t a = static_cast<uint16_t>(~foldSum(newA));
    // The IP checksum is adjusted by the address alone and the transport checksum by the address
    // and port. Each gets the old sum plus the complement of the new sum, folded.
    uint16_t ap = static_cast<uint16_t>(~foldSum(newA + (portField ? loadWord(portField) : 0)));

    if (ipChecksum) storeWord(ipChecksum, foldSum(uint64_t(loadWord(ipChecksum)) + oldA + a));
    if (transportChecksum)
        storeWord(transportChecksum, foldSum(uint64_t(loadWord(transportChecksum)) + oldAP + ap));
}
