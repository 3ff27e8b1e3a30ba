/*
 * Tests ipMatches, which checks an address against a text pattern. A pattern can be one dotted
 * address with anything after it ignored, an inclusive range a-b compared in host order, or
 * address/mask. Empty, null, malformed and overlong patterns never match. A last check pins
 * addressToHostOrder, which puts the first dotted number in the top byte.
 */
#include "core/net/IpPattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestAddress.h"

namespace {

constexpr auto addr = testsupport::ipv4;

struct MatchCase {
    const char* pattern;
    uint32_t address;
    bool expected;
};

TEST(IpPattern, MatchesAddressesRangesAndNetworksAndRefusesMalformedPatterns) {
    const uint32_t a5 = addr(10, 0, 0, 5);
    const MatchCase cases[] = {
        // exact addresses
        {"10.0.0.5", a5, true},
        {"10.0.0.6", a5, false},
        {"10.0.0.5 trailing words", a5, true},   // anything after the address is ignored
        {"0.0.0.0", addr(0, 0, 0, 0), true},
        // inclusive ranges, compared in host order
        {"10.0.0.1-10.0.0.9", a5, true},
        {"10.0.0.5-10.0.0.5", a5, true},
        {"10.0.0.1-10.0.0.4", a5, false},
        {"10.0.0.6-10.0.0.9", a5, false},
        {"9.255.255.250-10.0.1.0", a5, true},
        {"10.0.0.9-10.0.0.1", a5, false},        // reversed range holds nothing
        {"10.0.0.1-10.0.0.9", addr(10, 0, 1, 5), false},
        {"1.0.0.0-2.0.0.0", addr(1, 255, 0, 0), true},  // byte order matters here
        // networks with a dotted mask
        {"10.0.0.0/255.255.255.0", a5, true},
        {"10.0.1.0/255.255.255.0", a5, false},
        {"10.0.0.0/255.0.0.0", addr(10, 200, 3, 4), true},
        {"0.0.0.0/0.0.0.0", addr(192, 168, 1, 1), true},
        // malformed or empty patterns never match
        {"", a5, false},
        {"10.0.0", addr(10, 0, 0, 0), false},
        {"10.0.0.256", a5, false},
        {"10..0.5", a5, false},
        {"1000.0.0.5", a5, false},
        {"10.0.0.5.1", a5, false},
        {"abc", a5, false},
        {"-10.0.0.5", a5, false},
        {"10.0.0.1-", a5, false},
        {"10.0.0.1-junk", a5, false},
        {"10.0.0.0/", a5, false},
        {"10.0.0.0/255.255.255", a5, false},
        {"255.255.255.255", addr(255, 255, 255, 255), true},
        {"255.255.255.255", a5, false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(c.expected, ipMatches(c.address, c.pattern)) << "pattern '" << c.pattern << "'";
    EXPECT_FALSE(ipMatches(a5, nullptr));
}

TEST(IpPattern, OverlongPatternIsRefusedWithoutOverrunningItsCopy) {
    // Without the length limit, the digits after the dash would run far past the working copy.
    std::string longPattern = "10.0.0.5-" + std::string(5000, '9');
    EXPECT_FALSE(ipMatches(addr(10, 0, 0, 5), longPattern.c_str()));
    // This differs from a matching pattern only by trailing blanks, so it is refused for its
    // length alone.
    std::string padded = "10.0.0.5" + std::string(5000, ' ');
    EXPECT_FALSE(ipMatches(addr(10, 0, 0, 5), padded.c_str()));
    // A comment that still fits in the working copy is ignored as usual.
    std::string commented = "10.0.0.5 " + std::string(200, 'c');
    // 209 characters fit in the working copy, so the text after the blank is ignored and the
    // address matches.
    EXPECT_TRUE(ipMatches(addr(10, 0, 0, 5), commented.c_str()));
}

TEST(IpPattern, HostOrderPutsTheFirstNumberHighest) {
    // 10, 0, 0, 5 become the bytes 0A 00 00 05 from high to low.
    EXPECT_EQ(0x0A000005u, addressToHostOrder(addr(10, 0, 0, 5)));
}

}  // namespace
