/*
 * Parses the dotted decimal text of an IPv4 address into four bytes kept in network order, under
 * the strict or the padded syntax, and writes an address back as dotted text.
 */
#include "core/codec/DottedAddress.h"

#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parseDottedAddress(const char* text, size_t length, uint32_t* networkOrder,
                        DottedSyntax syntax) {
    if (!text || !networkOrder) return false;
    const bool padded = syntax == DottedSyntax::Padded;
    size_t i = 0;
    if (padded) {
        while (i < length && isBlank(text[i])) ++i;
    }
    unsigned char bytes[4];
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        uint32_t value = 0;
        while (i < length && isDigit(text[i])) {
            // Digits stop adding once the value passes 255, so a long run cannot overflow and the
            // part is still rejected. Under Padded, "0001" reads as 1; Strict rejects it for
            // having four digits.
            if (value <= 255) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        const size_t digits = i - start;
        if (digits == 0 || value > 255 || (!padded && digits > 3)) return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (padded) {
        while (i < length && isBlank(text[i])) ++i;
    }
    if (i != length) return false;
    std::memcpy(networkOrder, bytes, sizeof bytes);
    return true;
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
