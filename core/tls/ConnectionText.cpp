/*
 * Builds one line that describes a TLS connection's protocol, cipher, hash and key exchange, each
 * followed by its bit count. Any value not in the tables below is written in hex.
 */
#include "core/tls/ConnectionText.h"

namespace {

// Protocol bits (client and server bit of each) and algorithm identifiers as the
// platform's TLS provider reports them.
constexpr uint32_t kPct = 0x1 | 0x2;
constexpr uint32_t kSsl2 = 0x4 | 0x8;
constexpr uint32_t kSsl3 = 0x10 | 0x20;
constexpr uint32_t kTls1 = 0x40 | 0x80;

}  // namespace

RcString describeConnectionText(const TlsConnectionInfo& info) {
    RcString t;
    // Protocols are tested oldest first, so a value with bits from several protocols is named
    // after the oldest one. A value of 0x40 alone gives "Protocol: TLS1, ".
    if (info.protocol & kPct) t.append("Protocol: PCT, ");
    else if (info.protocol & kSsl2) t.append("Protocol: SSL2, ");
    else if (info.protocol & kSsl3) t.append("Protocol: SSL3, ");
    else if (info.protocol & kTls1) t.append("Protocol: TLS1, ");
    else t.appendFormat("Protocol: 0x%x, ", unsigned(info.protocol));

    switch (info.cipher) {
    case 0x6801: t.append("Cipher: RC4 "); break;
    case 0x6601:
    case 0x660C: t.append("Cipher: DES "); break;
    case 0x6602: t.append("Cipher: RC2 "); break;
    case 0x6603: t.append("Cipher: Triple DES "); break;
    case 0x660A: t.append("Cipher: Skipjack "); break;
    // An unlisted identifier is written in hex without leading zeros, so 0x1234 gives "Cipher:
    // 0x1234 ".
    default: t.appendFormat("Cipher: 0x%x ", unsigned(info.cipher)); break;
    }
    t.appendFormat("%d bits, ", int(info.cipherBits));

    switch (info.hash) {
    case 0x8003: t.append("Hash: MD5 "); break;
    case 0x8004: t.append("Hash: SHA "); break;
    default: t.appendFormat("Hash: 0x%x ", unsigned(info.hash)); break;
    }
    t.appendFormat("%d bits, ", int(info.hashBits));

    switch (info.exchange) {
    case 0x2400:   // RSA signature
    case 0xA400: t.append("Key exchange: RSA "); break;
    case 0xAA02: t.append("Key exchange: DH Ephemeral "); break;
    case 0xAA04: t.append("Key exchange: KEA "); break;
    default: t.appendFormat("Key exchange: 0x%x ", unsigned(info.exchange)); break;
    }
    // The last field has no separator after it, so a full line reads "Protocol: TLS1, Cipher: RC4
    // 128 bits, Hash: MD5 128 bits, Key exchange: RSA 1024 bits".
    t.appendFormat("%d bits", int(info.exchangeBits));
    return t;
}
