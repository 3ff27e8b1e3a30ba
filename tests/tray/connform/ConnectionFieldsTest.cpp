/*
 * Checks the text helpers behind the connection dialog's fields. These are normalising and parsing
 * a dotted proxy address, checking that address text is valid, reading a number from its leading
 * digits, and the two fixed password texts.
 */
#include <gtest/gtest.h>

#include "tray/connform/ConnectionFields.h"

namespace {

TEST(ConnectionFields, ProxyAddressIsNormalisedBeforeReading) {
    struct { const char* text; const char* normal; uint32_t address; } cases[] = {
        {"010.001.000.255", "10.1.0.255", 0xff00010au},
        {"   .   .   .   ", "0.0.0.0", 0u},
        {"192.168. 1 .  7", "192.168.1.7", 0x0701a8c0u},
        {"000.000.000.001", "0.0.0.1", 0x01000000u},
        {"300.1.1.1", "300.1.1.1", 0xffffffffu},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.normal, normaliseProxyAddress(c.text).c_str()) << c.text;
        EXPECT_EQ(c.address, proxyAddressFromText(c.text)) << c.text;
    }
}

TEST(ConnectionFields, NumbersAreTheLeadingDigits) {
    // Reading stops at the first non-digit, so a leading space or minus gives 0, and an overflow
    // is clamped to INT32_MAX.
    struct { const char* text; int32_t value; } cases[] = {
        {"12x", 12}, {"444", 444}, {"", 0}, {"x12", 0}, {" 12", 0}, {"-5", 0}, {"99999999999", INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, dialogNumber(c.text)) << c.text;
}

TEST(ConnectionFields, ProxyAddressTextMustBeFourNumbersUpTo255) {
    // Spaces around the digits are allowed. Fewer than four parts, a blank part, letters, a sign
    // or any part over 255 are refused.
    for (const char* good : {"0.0.0.0", "10.1.0.255", "010.001.000.255", "1 .2 .3 .4", " 1. 2. 3. 4"})
        EXPECT_TRUE(isProxyAddressText(good)) << good;
    for (const char* bad : {"300.1.1.1", "1.2.3", "   .   .   .   ", "a.b.c.d", "1.2.3.-1", "", "1.2.3.256"})
        EXPECT_FALSE(isProxyAddressText(bad)) << bad;
}

TEST(ConnectionFields, FixedTexts) {
    EXPECT_STREQ("$458$q.tRoCa$$", kStoredPasswordPlaceholder);
    // The placeholder's length is fixed at 14 characters as well as its text.
    EXPECT_EQ(14u, std::char_traits<char>::length(kStoredPasswordPlaceholder));
    EXPECT_STREQ("dudovi", kForgottenPasswordMarker);
}

}  // namespace
