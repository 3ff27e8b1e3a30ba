/*
 * Reads the product version from the first line of a file, using the development marker when the
 * file cannot be opened or read, and builds the program title from the product name, that version
 * and a server digest.
 */
#include "core/app/ProductVersion.h"

#include <cstdio>
#include <cstring>


const char* const kDevelVersion = "-devel";
const char* const kProductName = "Corvane VPN";

RcString cutVersionLine(const char* line) {
    if (!line) return RcString();
    // A carriage return anywhere in the line is preferred over a line feed, so "1.2\r\n" gives
    // "1.2"; a line with neither keeps its full length.
    const char* end = std::strchr(line, '\r');
    if (!end) end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    // An empty first line gives an empty version, not kDevelVersion.
    if (n == 0) return RcString();
    return RcString(line, static_cast<int>(n));
}

RcString readProductVersion(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return RcString(kDevelVersion);
    // fgets stops after kVersionLineMax characters, so a longer first line is cut to its first 39.
    char line[kVersionLineMax + 1];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return RcString(kDevelVersion);
    return cutVersionLine(line);
}

RcString formatProgramTitle(const char* version, const char* digestHex) {
    RcString title;
    // The %.6s precision prints at most six characters of the digest.
    title.format("%s %s (server %.6s)", kProductName, version ? version : "",
                 digestHex ? digestHex : "");
    return title;
}
