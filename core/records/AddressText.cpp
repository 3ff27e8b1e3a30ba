/*
 * Reads the MAC field text into six bytes. Each part is scanned into a 32-bit value and
 * range-checked before it is stored.
 */
#include "core/records/AddressText.h"

#include <cstring>

#include "core/text/HexDigit.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool parseMacText(const char* t, size_t n, uint8_t* out) {
    if (!out) return false;
    uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};
    bool ok = t != nullptr;
    size_t i = 0;
    for (int part = 0; part < 6 && ok; ++part) {
        if (part > 0) {
            if (i >= n || t[i] != ':') {
                ok = false;
                break;
            }
            ++i;
        }
        while (i < n && isSpace(t[i])) ++i;
        // "0x" is skipped only when a hex digit follows it, so a bare "0x" reads as the digit 0
        // and then fails at the 'x'.
        if (i + 2 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') && hexDigitValue(t[i + 2]) >= 0)
            i += 2;
        size_t start = i;
        uint32_t v = 0;
        while (i < n && hexDigitValue(t[i]) >= 0) {
            // The value stops growing once it passes 0xFF, so a long digit run cannot wrap around
            // into range, and it is still refused below.
            if (v <= 0xFF) v = v * 16 + static_cast<uint32_t>(hexDigitValue(t[i]));
            ++i;
        }
        if (i == start || v > 0xFF) ok = false;
        else bytes[part] = static_cast<uint8_t>(v);
    }
    // Any failure leaves all six bytes zero, never a partial address.
    if (!ok) std::memset(bytes, 0, sizeof bytes);
    std::memcpy(out, bytes, sizeof bytes);
    return ok;
}
