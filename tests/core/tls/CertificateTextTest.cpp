/*
 * Tests the text forms used to show certificate details: key-usage names, hex and serial strings,
 * PEM wrapping, file-time conversion and identifier names. Each test feeds fixed bytes or values
 * and compares the exact string or number expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tls/CertificateDetails.h"

namespace {

TEST(CertificateText, KeyUsageNamesGoLowestBitFirst) {
    // Bit 0x80 of the first byte is digitalSignature and 0x01 is encipherOnly; names are joined by
    // commas from the lowest set bit up, with decipherOnly, bit 0x80 of the second byte, last.
    struct Case {
        unsigned char first, second;
        const char* text;
    } cases[] = {
        {0x00, 0x00, ""},
        {0x80, 0x00, "digitalSignature"},
        {0xA0, 0x00, "keyEncipherment,digitalSignature"},
        {0x06, 0x00, "cRLSign,keyCertSign"},
        {0x01, 0x80, "encipherOnly,decipherOnly"},
        {0xFF, 0x80,
         "encipherOnly,cRLSign,keyCertSign,keyAgreement,dataEncipherment,keyEncipherment,"
         "nonRepudiation,digitalSignature,decipherOnly"},
        {0x00, 0x7F, ""},   // only the top bit of the second byte counts
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, keyUsageText(c.first, c.second).c_str());
}

TEST(CertificateText, HexAndSerialForms) {
    const unsigned char b[] = {0x01, 0xAB, 0x00, 0xFF};
    // The flag chooses upper- or lower-case hex digits.
    EXPECT_STREQ("01AB00FF", hexText(b, 4, true).c_str());
    EXPECT_STREQ("01ab00ff", hexText(b, 4, false).c_str());
    EXPECT_STREQ("ff00ab01", serialText(b, 4).c_str());   // stored least significant first
    EXPECT_STREQ("", serialText(b, 0).c_str());
}

TEST(CertificateText, PemHasLinesOf64CharactersBetweenTheMarkers) {
    // 48 bytes encode to exactly one full line of 64 characters, so 47, 48 and 49 check the edges
    // around a line end.
    for (size_t size : {1u, 47u, 48u, 49u, 1000u, 1116u}) {
        std::vector<unsigned char> der(size);
        for (size_t i = 0; i < size; ++i) der[i] = static_cast<unsigned char>(i * 7);
        std::string pem = pemText(der.data(), der.size()).c_str();
        const std::string begin = "-----BEGIN CERTIFICATE-----\n";
        const std::string end = "-----END CERTIFICATE-----\n";
        ASSERT_EQ(0u, pem.find(begin));
        ASSERT_EQ(pem.size() - end.size(), pem.rfind(end));
        std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
        // Every 3 bytes, rounded up, become 4 Base64 characters: 49 bytes give 17 * 4 = 68.
        const size_t chars = (size + 2) / 3 * 4;
        size_t lines = 0, seen = 0, at = 0;
        while (at < body.size()) {
            size_t nl = body.find('\n', at);
            ASSERT_NE(std::string::npos, nl);
            size_t len = nl - at;
            seen += len;
            ++lines;
            // Every line except the last must be full.
            if (seen < chars) {
                EXPECT_EQ(64u, len);
            }
            at = nl + 1;
        }
        EXPECT_EQ(chars, seen);
        EXPECT_EQ((chars + 63) / 64, lines);
    }
    // 1116 bytes: 1488 characters, 23 lines of 64 and one of 16.
    std::vector<unsigned char> der(1116, 0x5A);
    std::string pem = pemText(der.data(), der.size()).c_str();
    // 28 for the begin marker with its newline, 23 lines of 64 plus a newline, one of 16 plus a
    // newline, and 26 for the end marker.
    EXPECT_EQ(28u + 23 * 65 + 17 + 26, pem.size());
}

TEST(CertificateText, FileTimesBecomeUtcSecondsIn64Bits) {
    // 116444736000000000 ticks of 100 ns reach 1970 from 1601, so it maps to 0 and every
    // 10,000,000 ticks add one second.
    EXPECT_EQ(0, fileTimeToUnixSeconds(116444736000000000ULL));
    EXPECT_EQ(1, fileTimeToUnixSeconds(116444736010000000ULL));
    // 2100-01-01T00:00:00Z, beyond 32 bits.
    EXPECT_EQ(4102444800LL, fileTimeToUnixSeconds(116444736000000000ULL + 41024448000000000ULL));
    // A file time of zero, in 1601, gives a negative count.
    EXPECT_EQ(-11644473600LL, fileTimeToUnixSeconds(0));
}

TEST(CertificateText, IdentifiersAreNamedFromTheTable) {
    // The flag chooses what an unknown identifier gives: the dotted text itself when true, an
    // empty string when false; a null pointer gives an empty string.
    EXPECT_STREQ("serverAuth", oidText("1.3.6.1.5.5.7.3.1", true).c_str());
    EXPECT_STREQ("sha256", oidText("1.2.840.113549.1.1.11", false).c_str());
    EXPECT_STREQ("1.3.6.1.4.1.99999.1", oidText("1.3.6.1.4.1.99999.1", true).c_str());
    EXPECT_STREQ("", oidText("1.3.6.1.4.1.99999.1", false).c_str());
    EXPECT_STREQ("", oidText(nullptr, true).c_str());
}

}  // namespace
