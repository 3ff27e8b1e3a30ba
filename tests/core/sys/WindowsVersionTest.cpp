/*
 * Checks windowsVersionCode against a table of platform, version, product and service-pack inputs
 * under both rule sets, and sweeps a grid to keep every code within 0 to 16 and never 1.
 */
#include "core/sys/WindowsVersion.h"

#include <gtest/gtest.h>

namespace {

using winver::Rules;

// Each row gives the expected code under each rule set. The sets differ only for platforms other
// than 1 and 2.
struct VersionCase {
    unsigned long platform, major, minor;
    unsigned product;
    const char* servicePack;
    int service;   // code with the service's rules
    int tray;      // code with the tray's rules
};

// Product kinds. Kinds 2 and 3 give the same code in every NT row where the product matters.
constexpr unsigned kWs = 1, kDc = 2, kSrv = 3;

const VersionCase kCases[] = {
    // 9x family (platform 1)
    {1, 4, 0, 0, "", 2, 2},
    {1, 4, 0, 0, nullptr, 2, 2},
    {1, 4, 10, 0, "", 3, 3},
    {1, 4, 10, 0, " A ", 4, 4},
    {1, 4, 10, 0, "xA", 4, 4},
    {1, 4, 10, 0, "A", 3, 3},
    {1, 4, 10, 0, " a ", 3, 3},
    {1, 4, 10, 0, nullptr, 3, 3},
    {1, 4, 90, 0, "", 5, 5},
    {1, 4, 20, 0, "", 0, 0},
    {1, 5, 0, 0, "", 0, 0},
    // other platforms that are not NT: the service gives 0, the tray reads them as 9x
    {0, 4, 0, 0, "", 0, 2},
    {0, 4, 10, 0, " A ", 0, 4},
    {3, 4, 90, 0, "", 0, 5},
    {0, 3, 1, 0, "", 0, 0},
    // NT family
    {2, 3, 51, kWs, "", 0, 0},
    {2, 4, 0, kWs, "Service Pack 6", 6, 6},
    {2, 4, 7, kSrv, "", 6, 6},
    {2, 5, 0, kWs, "", 7, 7},
    {2, 5, 1, kWs, "Service Pack 3", 8, 8},
    {2, 5, 2, kSrv, "", 9, 9},
    {2, 5, 2, kWs, "", 9, 9},
    {2, 6, 0, kWs, "", 10, 10},
    {2, 6, 0, kSrv, "", 11, 11},
    {2, 6, 0, kDc, "", 11, 11},
    {2, 6, 1, kWs, "Service Pack 1", 12, 12},
    {2, 6, 1, kSrv, "", 11, 11},
    {2, 6, 1, kDc, "", 11, 11},
    {2, 6, 2, kWs, "", 13, 13},
    {2, 6, 3, kWs, "", 13, 13},
    {2, 6, 2, kSrv, "", 14, 14},
    {2, 6, 3, kDc, "", 14, 14},
    {2, 6, 4, kWs, "", 0, 0},
    {2, 6, 4, kSrv, "", 0, 0},
    {2, 10, 0, kWs, "", 15, 15},
    {2, 10, 0, kSrv, "", 16, 16},
    {2, 10, 0, kDc, "", 16, 16},
    {2, 10, 1, kWs, "", 0, 0},
    {2, 7, 0, kWs, "", 0, 0},
    {2, 11, 0, kWs, "", 0, 0},
    {2, 4, 10, kWs, " A ", 6, 6},
};

TEST(WindowsVersion, MapsEveryKnownSystemToItsCodeUnderBothRules) {
    for (const VersionCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.platform << " " << c.major << "."
                                        << c.minor << " product " << c.product << " sp '"
                                        << (c.servicePack ? c.servicePack : "(null)") << "'");
        EXPECT_EQ(c.service, windowsVersionCode(c.platform, c.major, c.minor, c.product,
                                                c.servicePack, Rules::Service));
        EXPECT_EQ(c.tray, windowsVersionCode(c.platform, c.major, c.minor, c.product,
                                             c.servicePack, Rules::Tray));
    }
}

// Platform 0 gives 0 here, where the tray rules would give 2, so a call without a rules argument
// uses the service rules.
TEST(WindowsVersion, ServiceRulesAreTheDefault) {
    EXPECT_EQ(0, windowsVersionCode(0, 4, 0, 0, ""));
    EXPECT_EQ(11, windowsVersionCode(2, 6, 1, 3, ""));
}

TEST(WindowsVersion, NeverProducesCodeOne) {
    // The grid also passes unknown platforms, majors and products, and every result must stay
    // within the range.
    for (unsigned long p = 0; p < 4; ++p)
        for (unsigned long major = 0; major < 12; ++major)
            for (unsigned long minor : {0ul, 1ul, 2ul, 3ul, 4ul, 10ul, 51ul, 90ul})
                for (unsigned product = 0; product < 4; ++product)
                    for (Rules r : {Rules::Service, Rules::Tray}) {
                        int code = windowsVersionCode(p, major, minor, product, " A ", r);
                        EXPECT_NE(1, code);
                        EXPECT_LE(code, 16);
                        EXPECT_GE(code, 0);
                    }
}

}  // namespace
