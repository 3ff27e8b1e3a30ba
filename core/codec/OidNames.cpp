/*
 * Maps dotted object identifiers to short names by walking a fixed table of pairs and comparing
 * each entry without regard to case.
 */
#include "core/codec/OidNames.h"

#include <cctype>

namespace {

struct OidName {
    const char* oid;
    const char* name;
};

const OidName kNames[] = {
    {"1.2.840.113549.1.1.11", "sha256"},     {"1.2.840.113549.1.1.12", "sha384"},
    {"1.2.840.113549.1.1.13", "sha512"},     {"1.2.840.113549.1.1.3", "md4"},
    {"1.2.840.113549.1.1.4", "md5"},         {"1.2.840.113549.1.1.5", "sha1"},
    {"1.3.6.1.4.1.311.2.1.21", "msCodeInd"}, {"1.3.6.1.4.1.311.2.1.22", "msCodeCom"},
    {"1.3.6.1.4.1.311.10.3.1", "msCTLSign"}, {"1.3.6.1.4.1.311.10.3.4", "msEFS"},
    {"1.3.6.1.5.5.7.3.1", "serverAuth"},     {"1.3.6.1.5.5.7.3.2", "clientAuth"},
    {"1.3.6.1.5.5.7.3.3", "codeSigning"},    {"1.3.6.1.5.5.7.3.4", "emailProtection"},
    {"1.3.6.1.5.5.7.3.8", "timeStamping"},   {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
    {"1.3.6.1.5.5.8.2.2", "ipsecIKE"},
};

// Letters are lowered before comparing, and the strings match only when both end together, so a
// prefix of a longer entry, such as "1.3.6.1.5.5.7.3", is no match.
bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

const char* oidShortName(const char* oid) {
    // A null identifier returns null before the walk.
    if (!oid) return nullptr;
    // The table is not in text order ("311.2..." before "311.10..."), so a binary search
    // would miss entries: it is short enough to walk.
    for (const OidName& e : kNames)
        if (equalNoCase(e.oid, oid)) return e.name;
    return nullptr;
}
