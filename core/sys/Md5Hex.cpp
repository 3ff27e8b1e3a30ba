/*
 * Turns MD5 digests of a memory block or of a whole file into 32 upper-case hexadecimal
 * characters. Both paths run the Md5 init, update and final sequence and share digestToHex.
 */
#include "core/sys/Md5Hex.h"

#include <cstdio>

#include "core/codec/Md5.h"

void digestToHex(const unsigned char digest[16], char out[33]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "A5".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[32] = 0;
}

bool md5Hex(const void* data, size_t length, char out[33]) {
    unsigned char digest[16];
    Md5Context ctx;
    md5Init(ctx);
    md5Update(ctx, data, length);
    md5Final(ctx, digest);
    digestToHex(digest, out);
    return true;
}

bool fileMd5Hex(const char* path, char out[33]) {
    out[0] = 0;
    if (!path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    Md5Context ctx;
    md5Init(ctx);
    unsigned char block[4096];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f);
        if (n > 0) md5Update(ctx, block, n);
        // A short read means end of file or an error, and ferror tells them apart. An empty file
        // yields the digest of no data.
        if (n < sizeof block) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    unsigned char digest[16];
    md5Final(ctx, digest);
    if (!ok) return false;
    digestToHex(digest, out);
    return true;
}
