#include "core/app/ProductVersion.h"

#include <cstdio>
#include <cstring>

#include "core/codec/Md5.h"

const char* const kDevelVersion = "-devel";
const char* const kProductName = "Corvane VPN";

RcString cutVersionLine(const char* line) {
    if (!line) return RcString();
    const char* end = std::strchr(line, '\r');
    if (!end) end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    if (n == 0) return RcString();
    return RcString(line, static_cast<int>(n));
}

RcString readProductVersion(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return RcString(kDevelVersion);
    char line[kVersionLineMax + 1];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return RcString(kDevelVersion);
    return cutVersionLine(line);
}

RcString formatProgramTitle(const char* version, const char* digestHex) {
    RcString title;
    title.format("%s %s (server %.6s)", kProductName, version ? version : "",
                 digestHex ? digestHex : "");
    return title;
}

bool fileDigestHexUpper(const char* path, char out[33]) {
    out[0] = '\0';
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    Md5Context ctx;
    md5Init(ctx);
    unsigned char chunk[16384];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) md5Update(ctx, chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    unsigned char digest[16];
    md5Final(ctx, digest);
    if (failed) return false;
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = '\0';
    return true;
}
