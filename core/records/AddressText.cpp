#include "core/records/AddressText.h"

#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseIpText(const char* t, size_t n, uint32_t* address) {
    if (!t || !address) return false;
    size_t i = 0;
    while (i < n && isSpace(t[i])) ++i;
    uint8_t bytes[4];
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= n || t[i] != '.') return false;
            ++i;
        }
        size_t start = i;
        uint32_t v = 0;
        while (i < n && isDigit(t[i])) {
            if (v <= 255) v = v * 10 + static_cast<uint32_t>(t[i] - '0');
            ++i;
        }
        if (i == start || v > 255) return false;
        bytes[part] = static_cast<uint8_t>(v);
    }
    while (i < n && isSpace(t[i])) ++i;
    if (i != n) return false;
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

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
        if (i + 2 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') && hexValue(t[i + 2]) >= 0)
            i += 2;
        size_t start = i;
        uint32_t v = 0;
        while (i < n && hexValue(t[i]) >= 0) {
            if (v <= 0xFF) v = v * 16 + static_cast<uint32_t>(hexValue(t[i]));
            ++i;
        }
        if (i == start || v > 0xFF) ok = false;
        else bytes[part] = static_cast<uint8_t>(v);
    }
    if (!ok) std::memset(bytes, 0, sizeof bytes);
    std::memcpy(out, bytes, sizeof bytes);
    return ok;
}
