#include <gtest/gtest.h>

#include "core/tls/CertErrors.h"
#include "core/tls/ConnectionText.h"

namespace {

TEST(ConnectionText, NamesKnownAlgorithmsAndShowsOthersInHex) {
    TlsConnectionInfo tls1;
    tls1.protocol = 0x80;
    tls1.cipher = 0x6603;
    tls1.cipherBits = 168;
    tls1.hash = 0x8004;
    tls1.hashBits = 160;
    tls1.exchange = 0xA400;
    tls1.exchangeBits = 2048;
    EXPECT_STREQ(
        "Protocol: TLS1, Cipher: Triple DES 168 bits, Hash: SHA 160 bits, Key exchange: RSA 2048 bits",
        describeConnectionText(tls1).c_str());
    TlsConnectionInfo tls12;
    tls12.protocol = 0x800;
    tls12.cipher = 0x6610;
    tls12.cipherBits = 256;
    tls12.hash = 0x800C;
    tls12.exchange = 0xAE06;
    tls12.exchangeBits = 256;
    EXPECT_STREQ(
        "Protocol: 0x800, Cipher: 0x6610 256 bits, Hash: 0x800c 0 bits, Key exchange: 0xae06 256 bits",
        describeConnectionText(tls12).c_str());
    TlsConnectionInfo des;
    des.protocol = 0x1;
    des.cipher = 0x660C;
    des.hash = 0x8003;
    des.exchange = 0xAA02;
    EXPECT_STREQ(
        "Protocol: PCT, Cipher: DES 0 bits, Hash: MD5 0 bits, Key exchange: DH Ephemeral 0 bits",
        describeConnectionText(des).c_str());
}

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
