/*
 * Turns raw certificate fields into the text forms that CertificateDetails holds: key usage names,
 * hex, serial numbers, PEM, Unix times and identifier names.
 */
#include "core/tls/CertificateDetails.h"

#include <vector>

#include "core/codec/Base64.h"
#include "core/codec/OidNames.h"

RcString keyUsageText(unsigned char first, unsigned char second) {
    // Indexed by the bit's shift from the lowest bit of the first byte, so first = 0xA0 (bits 5
    // and 7) gives "keyEncipherment,digitalSignature".
    static const char* const kNames[] = {"encipherOnly",     "cRLSign",         "keyCertSign",
                                         "keyAgreement",     "dataEncipherment", "keyEncipherment",
                                         "nonRepudiation",   "digitalSignature"};
    RcString t;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(first & (1u << bit))) continue;
        if (!t.isEmpty()) t.append(",");
        t.append(kNames[bit]);
    }
    if (second & 0x80) {
        if (!t.isEmpty()) t.append(",");
        t.append("decipherOnly");
    }
    return t;
}

RcString hexText(const unsigned char* bytes, size_t count, bool upper) {
    RcString t;
    for (size_t i = 0; i < count; ++i) t.appendFormat(upper ? "%02X" : "%02x", bytes[i]);
    return t;
}

RcString serialText(const unsigned char* littleEndian, size_t count) {
    RcString t;
    // Walks from the last byte to the first, so bytes {0x01, 0x02} give "0201".
    for (size_t i = count; i > 0; --i) t.appendFormat("%02x", littleEndian[i - 1]);
    return t;
}

RcString pemText(const unsigned char* der, size_t count) {
    RcString t("-----BEGIN CERTIFICATE-----\n");
    std::vector<char> b64(base64EncodedSize(count));
    size_t n = base64Encode(der, count, b64.data(), b64.size());
    while (n > 0 && (b64[n - 1] == '\n' || b64[n - 1] == '\r')) --n;
    for (size_t at = 0; at < n; at += 64) {
        // With n = 130, this writes lines of 64, 64 and 2 characters.
        t.append(b64.data() + at, int(n - at < 64 ? n - at : 64));
        t.append("\n");
    }
    t.append("-----END CERTIFICATE-----\n");
    return t;
}

int64_t fileTimeToUnixSeconds(uint64_t ticks) {
    // Ticks are 100 ns, so dividing by 10,000,000 gives seconds since 1601, and 11644473600 is the
    // number of seconds from 1601 to 1970. The division drops any fraction of a second.
    return int64_t(ticks / 10000000ULL) - 11644473600LL;
}

RcString oidText(const char* oid, bool keepUnknown) {
    if (!oid) return RcString();
    const char* name = oidShortName(oid);
    if (name) return RcString(name);
    return keepUnknown ? RcString(oid) : RcString();
}
