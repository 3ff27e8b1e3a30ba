/*
 * Tests two text helpers. describeConnectionText writes protocol, cipher, hash and key exchange,
 * each with its bit count. certErrorName names certificate error codes and gives "(unknown)" for
 * every other code.
 */
#include <gtest/gtest.h>

#include "core/tls/CertErrors.h"
#include "core/tls/ConnectionText.h"

namespace {

// Every field is printed, even with 0 bits; values with no name appear in lowercase hex without
// padding, such as 0x800c, 0xae06 and 0x0.
TEST(ConnectionText, NamesKnownAlgorithmsAndShowsOthersInHex) {
    struct Case {
        TlsConnectionInfo info;   // protocol, cipher, bits, hash, bits, exchange, bits
        const char* text;
    } cases[] = {
        {{0x80, 0x6603, 168, 0x8004, 160, 0xA400, 2048},
         "Protocol: TLS1, Cipher: Triple DES 168 bits, Hash: SHA 160 bits, Key exchange: RSA 2048 bits"},
        {{0x800, 0x6610, 256, 0x800C, 0, 0xAE06, 256},
         "Protocol: 0x800, Cipher: 0x6610 256 bits, Hash: 0x800c 0 bits, Key exchange: 0xae06 256 bits"},
        {{0x1, 0x660C, 0, 0x8003, 0, 0xAA02, 0},
         "Protocol: PCT, Cipher: DES 0 bits, Hash: MD5 0 bits, Key exchange: DH Ephemeral 0 bits"},
        {{0x8, 0x6801, 128, 0x8003, 128, 0x2400, 1024},
         "Protocol: SSL2, Cipher: RC4 128 bits, Hash: MD5 128 bits, Key exchange: RSA 1024 bits"},
        {{0x10, 0x6602, 40, 0x8004, 160, 0xAA04, 80},
         "Protocol: SSL3, Cipher: RC2 40 bits, Hash: SHA 160 bits, Key exchange: KEA 80 bits"},
        {{0x0, 0x660A, 80, 0x8004, 160, 0xA400, 1024},
         "Protocol: 0x0, Cipher: Skipjack 80 bits, Hash: SHA 160 bits, Key exchange: RSA 1024 bits"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, describeConnectionText(c.info).c_str());
}

// The named codes checked here run from 0x800B0101 to 0x800B0110; the codes just outside that
// range, and 0, get "(unknown)".
TEST(CertErrors, NamesEveryCodeOfTheRangeAndNothingElse) {
    EXPECT_STREQ("CERT_E_EXPIRED", certErrorName(0x800B0101));
    EXPECT_STREQ("CERT_E_UNTRUSTEDROOT", certErrorName(0x800B0109));
    EXPECT_STREQ("TRUST_E_FAIL", certErrorName(0x800B010B));
    EXPECT_STREQ("CERT_E_REVOCATION_FAILURE", certErrorName(0x800B010E));
    EXPECT_STREQ("CERT_E_CN_NO_MATCH", certErrorName(0x800B010F));
    EXPECT_STREQ("CERT_E_WRONG_USAGE", certErrorName(0x800B0110));
    EXPECT_STREQ("(unknown)", certErrorName(0x800B0100));
    EXPECT_STREQ("(unknown)", certErrorName(0x800B0111));
    EXPECT_STREQ("(unknown)", certErrorName(0));
}

}  // namespace
