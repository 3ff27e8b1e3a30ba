/*
 * Encodes bytes to one line of standard Base64 ending in CR LF, and decodes such text back, both
 * into caller buffers. Decoding looks each character up in a reverse table built once, in which
 * NUL, CR and LF mark the end and '=' marks padding.
 */
#include "core/codec/Base64.h"

#include <cstdint>
#include <vector>

#include "core/text/RcString.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table: 0-63 values, and the special codes below.
enum : uint8_t { kInvalid = 0xFF, kEnd = 0xFE, kPad = 0xFD };

struct ReverseTable {
    uint8_t v[256];
    ReverseTable() {
        for (int i = 0; i < 256; ++i) v[i] = kInvalid;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
        // NUL, CR and LF end the text only where a group of four would start; anywhere else in a
        // group they make it invalid.
        v[0] = kEnd;
        v['\n'] = kEnd;
        v['\r'] = kEnd;
        v['='] = kPad;
    }
};

const ReverseTable& reverse() {
    static const ReverseTable table;
    return table;
}

}  // namespace

// Four characters for each started group of three bytes, plus CR, LF and NUL: 5 bytes give (5 + 2)
// / 3 * 4 + 3 = 11.
size_t base64EncodedSize(size_t length) { return (length + 2) / 3 * 4 + 3; }

size_t base64Encode(const void* data, size_t length, char* output, size_t outputSize) {
    if (!output || outputSize == 0) return 0;
    if (outputSize < base64EncodedSize(length) || (length && !data)) {
        output[0] = 0;
        return 0;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    char* out = output;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    size_t rest = length - i;
    // With two bytes left, 'M','a' give the bits 010011 010110 000100, so "TWE", then one '=';
    // with one byte left there are two characters and "==".
    if (rest) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out++ = '\r';
    *out++ = '\n';
    *out = 0;
    return static_cast<size_t>(out - output);
}

RcString base64Encode(const void* data, size_t length) {
    std::vector<char> buf(base64EncodedSize(length));
    size_t n = base64Encode(data, length, buf.data(), buf.size());
    // n counts the CR LF, so the string ends with them.
    return RcString(buf.data(), static_cast<int>(n));
}

size_t base64Decode(const char* text, void* output, size_t outputSize, bool terminate) {
    if (!text || !output) return 0;
    const uint8_t* rev = reverse().v;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char* out = static_cast<unsigned char*>(output);
    size_t n = 0;
    // put refuses a byte once outputSize bytes are written, which turns an overlong result into
    // failure instead of an overrun.
    auto put = [&](unsigned char b) {
        if (n >= outputSize) return false;
        out[n++] = b;
        return true;
    };
    bool ok = true;
    for (;;) {
        if (rev[p[0]] == kEnd) break;
        uint8_t c0 = rev[p[0]];
        if (c0 >= 64) { ok = false; break; }
        uint8_t c1 = rev[p[1]];
        if (c1 >= 64) { ok = false; break; }
        uint8_t c2 = rev[p[2]];
        // Padding in the third place ends decoding after one byte, and the fourth character is not
        // examined; padding in the fourth place gives two bytes. Either way, decoding stops at the
        // padded group.
        if (c2 == kPad) {
            ok = put(static_cast<unsigned char>((c0 << 2) | (c1 >> 4)));
            break;
        }
        if (c2 >= 64) { ok = false; break; }
        uint8_t c3 = rev[p[3]];
        if (c3 == kPad) {
            ok = put(static_cast<unsigned char>((c0 << 2) | (c1 >> 4))) &&
                 put(static_cast<unsigned char>((c1 << 4) | (c2 >> 2)));
            break;
        }
        if (c3 >= 64) { ok = false; break; }
        if (!put(static_cast<unsigned char>((c0 << 2) | (c1 >> 4))) ||
            !put(static_cast<unsigned char>((c1 << 4) | (c2 >> 2))) ||
            !put(static_cast<unsigned char>((c2 << 6) | c3))) {
            ok = false;
            break;
        }
        p += 4;
    }
    if (ok && terminate && n >= outputSize) ok = false;   // no room for the NUL
    if (!ok) {
        // A failed decode with terminate leaves an empty text in the buffer.
        if (terminate && outputSize > 0) out[0] = 0;
        return 0;
    }
    if (terminate) out[n] = 0;
    return n;
}
