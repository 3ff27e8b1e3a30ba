// CertificateDetails: what the system shows of one certificate (the host information
// commands turn it into CERT_INFO records), and the text forms its fields use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/RcString.h"
#include "core/text/StringList.h"

struct CertificateDetails {
    static constexpr uint32_t kHasPrivateKey = 0x1;   // flags

    int32_t version = 0;          // as stored (0 = v1)
    int32_t keyBits = 0;
    int64_t validFrom = 0;        // seconds since 1970 (UTC)
    int64_t validUntil = 0;
    uint32_t flags = 0;
    RcString serial;              // lower-case hex, most significant byte first
    RcString signatureAlgorithm;  // short name, empty when not in the name table
    RcString subjectCN;
    RcString subject;             // X.500 text form
    RcString issuerCN;
    RcString issuer;
    RcString alternativeNames;    // DNS names, joined by ","
    RcString sha1Thumbprint;      // upper-case hex, empty when absent
    RcString md5Fingerprint;      // upper-case hex
    RcString keyUsage;            // names joined by ",", lowest bit first
    RcString extendedKeyUsage;    // names (or identifiers) joined by ","
    StringList crlPoints;
    StringList ocspPoints;
    bool chainValid = false;
};

// Names of the key usage bits: bits 0-7 are the first byte of the DER bit string (bit 0 its
// lowest bit), bit 8 the top bit of the second byte. Joined by ",", lowest bit first.
RcString keyUsageText(unsigned char first, unsigned char second);
// Hex of bytes in the order given ("%02x" or "%02X" per byte).
RcString hexText(const unsigned char* bytes, size_t count, bool upper);
// Serial number stored least significant byte first, as lower-case hex from the most
// significant byte.
RcString serialText(const unsigned char* littleEndian, size_t count);
// A DER certificate as PEM: the BEGIN line, base64 in lines of 64 characters, END line,
// every line ending in "\n".
RcString pemText(const unsigned char* der, size_t count);
// Seconds since 1970 of a file time (100-ns ticks since 1601, UTC).
int64_t fileTimeToUnixSeconds(uint64_t ticks);
// Short name of an identifier from the name table, or the identifier itself when
// `keepUnknown` (else empty).
RcString oidText(const char* oid, bool keepUnknown);
