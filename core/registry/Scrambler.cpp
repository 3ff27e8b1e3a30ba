#include "core/registry/Scrambler.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "core/registry/SystemRandom.h"
#include "core/text/HexDigit.h"

namespace {

constexpr uint32_t kWord1 = 0x3c7e51a9u;
constexpr uint32_t kWord2 = 0x6d12f4b0u;
constexpr uint32_t kSaltMask = 0x7fff7fffu;   // writers always leave bits 15 and 31 clear

std::atomic<SaltSource> g_saltSource{nullptr};

uint32_t constantFor(size_t index) {   // index 0 = first group
    return (index % 2 == 0) ? kWord1 : kWord2;
}

uint32_t systemSalt() {
    uint32_t r = 0;
    if (!systemRandomBytes(&r, sizeof r)) {
        // The system source failed: a weak value is still better than a fixed one.
        static std::atomic<uint32_t> counter{0};
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        r = static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^
            (counter.fetch_add(0x9e3779b9u) + 0x7f4a7c15u);
    }
    return r;
}

void appendHexWord(std::string& out, uint32_t v) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// Reads the hex groups of `digits` (count digits) into little-endian words XORed with
// `mask` and the alternating constants. A last group shorter than 8 digits is read as the
// digits it has and gives as many bytes as it has digit pairs. False on a non-hex digit.
bool decodeGroups(const char* digits, size_t count, uint32_t mask, std::string& bytes) {
    bytes.clear();
    bytes.reserve(count / 2);
    size_t group = 0;
    for (size_t pos = 0; pos < count; pos += 8, ++group) {
        size_t len = count - pos < 8 ? count - pos : 8;
        uint32_t v = 0;
        for (size_t i = 0; i < len; ++i) {
            int d = hexDigitValue(digits[pos + i]);
            if (d < 0) return false;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        v ^= mask ^ constantFor(group);
        for (size_t b = 0; b < len / 2; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    return true;
}

}  // namespace

void setSaltSource(SaltSource source) { g_saltSource.store(source); }

RcString scrambleText(const RcString& text) {
    SaltSource src = g_saltSource.load();
    return scrambleTextWithSalt(text, src ? src() : systemSalt());
}

RcString scrambleTextWithSalt(const RcString& text, uint32_t salt) {
    const uint32_t r = salt & kSaltMask;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const size_t n = static_cast<size_t>(text.length());
    const size_t whole = n / 4;

    std::string out;
    out.reserve(17 + 2 * n);
    out.push_back('x');
    appendHexWord(out, r ^ kWord1);
    for (size_t i = 0; i <= whole; ++i) {   // the last round takes the 0..3 bytes left
        uint32_t w = 0;
        size_t take = i < whole ? 4 : n - 4 * whole;
        for (size_t b = 0; b < take; ++b) w |= static_cast<uint32_t>(p[4 * i + b]) << (8 * b);
        appendHexWord(out, w ^ r ^ constantFor(i));
    }
    return RcString(out.c_str(), static_cast<int>(out.size()));
}

bool tryUnscrambleText(const RcString& stored, RcString& out) {
    out.clear();
    const size_t n = static_cast<size_t>(stored.length());
    if (n == 0) return true;
    if (n > static_cast<size_t>(kMaxScrambledLength)) return false;
    const char* s = stored.c_str();
    // A NUL inside the stored bytes would hide the rest of the text.
    if (std::memchr(s, 0, n) != nullptr) return false;

    std::string bytes;
    if (s[0] == 'x') {
        const size_t digits = n - 1;
        // The salt and at least one word, in whole groups as every writer produces them.
        if (digits < 16 || digits % 8 != 0) return false;
        std::string saltBytes;
        uint32_t h = 0;
        for (size_t i = 0; i < 8; ++i) {
            int d = hexDigitValue(s[1 + i]);
            if (d < 0) return false;
            h = (h << 4) | static_cast<uint32_t>(d);
        }
        if (!decodeGroups(s + 9, digits - 8, h ^ kWord1, bytes)) return false;
    } else {
        if (n % 2 != 0) return false;
        if (!decodeGroups(s, n, 0, bytes)) return false;
    }
    size_t len = 0;
    while (len < bytes.size() && bytes[len] != 0) ++len;
    if (len > 0) out = RcString(bytes.data(), static_cast<int>(len));
    return true;
}

RcString unscrambleText(const RcString& stored) {
    RcString out;
    if (!tryUnscrambleText(stored, out)) out.clear();
    return out;
}
