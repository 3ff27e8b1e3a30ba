/*
 * Maps certificate error codes to their names by position in one table.
 */
#include "core/tls/CertErrors.h"

const char* certErrorName(uint32_t code) {
    static const char* const kNames[] = {
        "CERT_E_EXPIRED",            // 0x800B0101
        "CERT_E_VALIDITYPERIODNESTING",
        "CERT_E_ROLE",
        "CERT_E_PATHLENCONST",
        "CERT_E_CRITICAL",
        "CERT_E_PURPOSE",
        "CERT_E_ISSUERCHAINING",
        "CERT_E_MALFORMED",
        "CERT_E_UNTRUSTEDROOT",
        "CERT_E_CHAINING",
        "TRUST_E_FAIL",
        "CERT_E_REVOKED",
        "CERT_E_UNTRUSTEDTESTROOT",
        "CERT_E_REVOCATION_FAILURE",
        "CERT_E_CN_NO_MATCH",
        "CERT_E_WRONG_USAGE",        // 0x800B0110
    };
    // The sixteen codes form one consecutive range, so code - 0x800B0101 is the table index:
    // 0x800B0109 gives index 8, "CERT_E_UNTRUSTEDROOT".
    if (code >= 0x800B0101u && code <= 0x800B0110u) return kNames[code - 0x800B0101u];
    return "(unknown)";
}
