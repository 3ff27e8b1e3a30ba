#include "core/net/IpPattern.h"

#include <cstring>

namespace {

// Size of the working copy of a pattern; longer patterns are refused, never cut.
constexpr int kPatternMax = 256;

bool isAddressChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

bool parseDottedAddress(const char* text, int length, uint32_t* networkOrder) {
    if (!text || length <= 0 || length > 15) return false;
    unsigned char bytes[4];
    int part = 0;
    int value = 0;
    int digits = 0;
    for (int i = 0; i <= length; ++i) {
        char c = i < length ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
            value = value * 10 + (c - '0');
            if (value > 255) return false;
        } else if (c == '.') {
            if (digits == 0 || part >= 4) return false;
            bytes[part++] = static_cast<unsigned char>(value);
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    if (part != 4) return false;
    uint32_t out;
    std::memcpy(&out, bytes, 4);
    *networkOrder = out;
    return true;
}

uint32_t addressToHostOrder(uint32_t networkOrder) {
    unsigned char b[4];
    std::memcpy(b, &networkOrder, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool ipMatches(uint32_t address, const char* pattern) {
    if (!pattern || !*pattern) return false;
    // Work on a bounded copy: a pattern longer than any address form cannot match.
    size_t len = std::strlen(pattern);
    if (len >= size_t(kPatternMax)) return false;
    char copy[kPatternMax];
    std::memcpy(copy, pattern, len + 1);

    int firstLen = 0;
    while (isAddressChar(copy[firstLen])) ++firstLen;
    uint32_t first;
    if (!parseDottedAddress(copy, firstLen, &first)) return false;

    const char separator = copy[firstLen];
    const char* rest = copy + firstLen + (separator ? 1 : 0);
    const int restLen = static_cast<int>(std::strlen(rest));
    if (separator == '-') {
        uint32_t last;
        if (!parseDottedAddress(rest, restLen, &last)) return false;
        uint32_t a = addressToHostOrder(address);
        return a >= addressToHostOrder(first) && a <= addressToHostOrder(last);
    }
    if (separator == '/') {
        uint32_t mask;
        if (!parseDottedAddress(rest, restLen, &mask)) return false;
        return (address & mask) == (first & mask);
    }
    return address == first;
}

void formatDottedAddress(uint32_t networkOrder, char out[16]) {
    unsigned char b[4];
    std::memcpy(b, &networkOrder, 4);
    char* p = out;
    for (int i = 0; i < 4; ++i) {
        unsigned v = b[i];
        if (v >= 100) *p++ = char('0' + v / 100);
        if (v >= 10) *p++ = char('0' + (v / 10) % 10);
        *p++ = char('0' + v % 10);
        if (i < 3) *p++ = '.';
    }
    *p = '\0';
}
