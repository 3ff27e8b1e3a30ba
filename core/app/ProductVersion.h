// The product version text ("prod_version.cfg") and the program title built from it.
#pragma once

#include "core/text/RcString.h"

// Version used when the version file is missing or has no first line.
extern const char* const kDevelVersion;     // "-devel"
// Product name that opens the title.
extern const char* const kProductName;      // "Corvane VPN"
// Characters of the first line that are read at most.
constexpr int kVersionLineMax = 39;

// Cuts a line read from the version file at its first carriage return or, when it has
// none, at its first line feed.
RcString cutVersionLine(const char* line);

// Reads at most kVersionLineMax characters of the file's first line and cuts them;
// kDevelVersion when the file cannot be read or has no first line.
RcString readProductVersion(const char* path);

// "%s %s (server %.6s)": product name, version, the first six digits of the digest.
RcString formatProgramTitle(const char* version, const char* digestHex);

