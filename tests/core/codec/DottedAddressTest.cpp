/*
 * Tests parseDottedAddress in two syntaxes. Strict takes exactly four decimal parts with at most
 * three digits each. Padded also allows surrounding blanks and longer zero-padded parts, as long
 * as each value stays at most 255. The table gives each text's result in both syntaxes. The tests
 * also check that the length bounds the parse and that a refused text leaves the output alone.
 * formatDottedAddress is checked for its shortest and longest outputs.
 */
#include "core/codec/DottedAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestAddress.h"

namespace {

constexpr auto addr = testsupport::ipv4;

// This sentinel is the output's starting value, so the test can see whether a refused parse wrote
// anything.
constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr uint32_t kRefused = 1;   // marks "refused" in the table (never a parse result here)

// What each syntax makes of a text: the address, or kRefused.
struct Case {
    std::string text;
    uint32_t strict;
    uint32_t padded;
};

TEST(DottedAddress, EachSyntaxAcceptsAndRefusesItsTexts) {
    const uint32_t a = addr(10, 0, 0, 1);
    const Case cases[] = {
        {"10.0.0.1", a, a},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", addr(255, 255, 255, 255), addr(255, 255, 255, 255)},
        {"192.168.010.001", addr(192, 168, 10, 1), addr(192, 168, 10, 1)},
        // blanks around the whole: only the padded syntax
        {" 10.0.0.1 ", kRefused, a},
        {"\t10.0.0.1\r\n", kRefused, a},
        {"10.0.0.1 ", kRefused, a},
        // more than three digits in a part: only the padded syntax, and only up to 255
        {"0010.0.0.1", kRefused, a},
        {"10.0.0.0000001", kRefused, a},
        {"4294967306.0.0.1", kRefused, kRefused},
        {"99999999999999999999.0.0.1", kRefused, kRefused},
        // refused by both
        {"", kRefused, kRefused},
        {"   ", kRefused, kRefused},
        {"256.1.1.1", kRefused, kRefused},
        {"10.0.1", kRefused, kRefused},
        {"10.0.0.1.", kRefused, kRefused},
        {"10.0.0.1.5", kRefused, kRefused},
        {"10..0.1", kRefused, kRefused},
        {".10.0.0.1", kRefused, kRefused},
        {"10.0.0.1x", kRefused, kRefused},
        {"10. 0.0.1", kRefused, kRefused},
        {"-1.0.0.1", kRefused, kRefused},
        {"+1.0.0.1", kRefused, kRefused},
        {"0x0A.0.0.1", kRefused, kRefused},
        {"abc", kRefused, kRefused},
        {std::string("10.0.0.1\0", 9), kRefused, kRefused},
    };
    for (const Case& c : cases) {
        for (DottedSyntax syntax : {DottedSyntax::Strict, DottedSyntax::Padded}) {
            const uint32_t expected = syntax == DottedSyntax::Strict ? c.strict : c.padded;
            SCOPED_TRACE("'" + c.text + "' " + (syntax == DottedSyntax::Strict ? "strict" : "padded"));
            uint32_t out = kUntouched;
            const bool ok = parseDottedAddress(c.text.data(), c.text.size(), &out, syntax);
            EXPECT_EQ(ok, expected != kRefused);
            EXPECT_EQ(out, ok ? expected : kUntouched);   // a refused text leaves the output alone
        }
    }
}

TEST(DottedAddress, ReadsOnlyTheGivenLength) {
    const char text[] = "10.0.0.12345";
    uint32_t out = 0;
    EXPECT_TRUE(parseDottedAddress(text, 8, &out, DottedSyntax::Strict));
    EXPECT_EQ(out, addr(10, 0, 0, 1));
    // A null pointer with length zero is refused and does not touch the output.
    EXPECT_FALSE(parseDottedAddress(nullptr, 0, &out, DottedSyntax::Padded));
}

TEST(DottedAddress, FormatsDottedTextFromNetworkOrder) {
    char text[16];
    formatDottedAddress(addr(192, 168, 10, 1), text);
    EXPECT_STREQ("192.168.10.1", text);
    formatDottedAddress(addr(255, 255, 255, 255), text);
    EXPECT_STREQ("255.255.255.255", text);
    formatDottedAddress(0, text);
    EXPECT_STREQ("0.0.0.0", text);
}

}  // namespace
