/*
 * Matches an address against a pattern of the access lists. It parses a single address, a
 * "first-last" range or a "network/mask" pair from a bounded copy of the pattern. Ranges compare
 * in host order; networks compare masked values directly.
 */
#include "core/net/IpPattern.h"

#include <cstring>

#include "core/codec/DottedAddress.h"

namespace {

// Size of the working copy of a pattern; longer patterns are refused, never cut.
constexpr int kPatternMax = 256;

bool isAddressChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

uint32_t addressToHostOrder(uint32_t networkOrder) {
    unsigned char b[4];
    std::memcpy(b, &networkOrder, 4);
    // The first byte in memory is the most significant: bytes 0A 00 01 05 give 0x0A000105,
    // whatever the machine's own order.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool ipMatches(uint32_t address, const char* pattern) {
    if (!pattern || !*pattern) return false;
    // Work on a bounded copy: a pattern longer than any address form cannot match.
    size_t len = std::strlen(pattern);
    // The check is >=, so len + 1 bytes, NUL included, always fit in the copy.
    if (len >= size_t(kPatternMax)) return false;
    char copy[kPatternMax];
    std::memcpy(copy, pattern, len + 1);

    int firstLen = 0;
    while (isAddressChar(copy[firstLen])) ++firstLen;
    uint32_t first;
    if (!parseDottedAddress(copy, size_t(firstLen), &first, DottedSyntax::Strict)) return false;

    const char separator = copy[firstLen];
    const char* rest = copy + firstLen + (separator ? 1 : 0);
    const int restLen = static_cast<int>(std::strlen(rest));
    if (separator == '-') {
        uint32_t last;
        if (!parseDottedAddress(rest, size_t(restLen), &last, DottedSyntax::Strict)) return false;
        uint32_t a = addressToHostOrder(address);
        // The range is compared in host order, because network-order values do not sort by
        // address.
        return a >= addressToHostOrder(first) && a <= addressToHostOrder(last);
    }
    if (separator == '/') {
        uint32_t mask;
        if (!parseDottedAddress(rest, size_t(restLen), &mask, DottedSyntax::Strict)) return false;
        // AND works byte by byte, so both sides can stay in network order here.
        return (address & mask) == (first & mask);
    }
    return address == first;
}
