/*
 * Tests helpers that turn system route, address and neighbour tables into lookups. They build
 * snapshots from forward rows and interface addresses, choose the best route and local address,
 * collect range boundaries in host order and find hardware addresses. They also parse printed
 * route text and bound row counts and fixed-size text read from raw buffers. The helpers at the
 * top build rows from dotted strings. lookUp copies text without a terminator, so the parser has
 * to stop at the length it is given.
 */
#include "core/net/RouteTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/net/BoundedText.h"
#include "support/TestAddress.h"


constexpr auto ipv4 = testsupport::dotted;
using testsupport::toHostOrder;

namespace {

// index names the interface that address rows are matched against; metric defaults to 1.
ForwardRow route(const char* destination, const char* mask, const char* nextHop, uint32_t index, uint32_t metric = 1) {
    ForwardRow r;
    r.destination = ipv4(destination);
    r.mask = ipv4(mask);
    r.nextHop = ipv4(nextHop);
    r.index = index;
    r.metric = metric;
    return r;
}

AddressRow address(const char* a, const char* mask, uint32_t index) { return {ipv4(a), ipv4(mask), index}; }

// The text without a terminator, so that a read past its end is caught.
bool lookUp(const std::string& text, const char* destination, uint32_t* local, uint32_t* mask) {
    // The vector holds exactly the text bytes, so any read past size() leaves the copied range.
    std::vector<char> bytes(text.begin(), text.end());
    return routePrintLookup(bytes.data(), bytes.size(), ipv4(destination), local, mask);
}

}  // namespace

TEST(RouteSnapshot, LongestMaskWinsAndTheFirstOfEqualMasks) {
    const std::vector<AddressRow> addresses = {address("192.168.1.10", "255.255.255.0", 4)};
    RouteSnapshot s = buildRouteSnapshot({route("0.0.0.0", "0.0.0.0", "192.168.1.1", 4),
                                          route("10.0.0.0", "255.0.0.0", "192.168.1.2", 4),
                                          route("10.1.0.0", "255.255.0.0", "192.168.1.3", 4),
                                          route("10.1.0.0", "255.255.0.0", "192.168.1.4", 4)},
                                         addresses);
    const RouteEntry* best = findBestRoute(ipv4("10.1.2.3"), s);
    ASSERT_EQ(best, &s[2]);
    EXPECT_EQ(findBestRoute(ipv4("10.9.2.3"), s), &s[1]);
    EXPECT_EQ(findBestRoute(ipv4("8.8.8.8"), s), &s[0]);
    s.erase(s.begin());
    // With the default route gone, an address matching no route gives nullptr, as an empty
    // snapshot does.
    EXPECT_EQ(findBestRoute(ipv4("8.8.8.8"), s), nullptr);
    EXPECT_EQ(findBestRoute(ipv4("1.2.3.4"), RouteSnapshot()), nullptr);
}

TEST(RouteSnapshot, EachRouteGetsTheLocalAddressOnItsSubnet) {
    // Interface 7 holds two addresses on different subnets; interface 9 holds none.
    const std::vector<AddressRow> addresses = {address("172.16.0.5", "255.255.0.0", 7),
                                               address("192.168.50.5", "255.255.255.0", 7),
                                               address("192.168.1.10", "255.255.255.0", 4)};
    const RouteSnapshot s = buildRouteSnapshot({route("192.168.50.0", "255.255.255.0", "192.168.50.5", 7, 20),
                                                route("0.0.0.0", "0.0.0.0", "192.168.50.1", 7),
                                                route("10.0.0.0", "255.0.0.0", "192.168.99.1", 7),
                                                route("10.9.0.0", "255.255.0.0", "10.9.0.1", 9)},
                                               addresses);
    ASSERT_EQ(s.size(), 4u);
    // The interface name is the row's index written as decimal text.
    EXPECT_STREQ(s[0].interfaceName, "7");
    EXPECT_EQ(s[0].localAddress, ipv4("192.168.50.5"));   // on the destination's subnet, not the first
    EXPECT_EQ(s[0].nextHop, ipv4("192.168.50.5"));
    EXPECT_EQ(s[0].metric, 20u);
    EXPECT_EQ(s[1].localAddress, ipv4("192.168.50.5"));   // default route: the next hop's subnet
    EXPECT_EQ(s[2].localAddress, ipv4("172.16.0.5"));     // no subnet match: the interface's first
    EXPECT_EQ(s[2].nextHop, ipv4("172.16.0.5"));          // next hop off the route's subnet
    EXPECT_STREQ(s[3].interfaceName, "9");
    EXPECT_EQ(s[3].localAddress, 0u);
    EXPECT_EQ(s[3].nextHop, 0u);
}

TEST(RouteLocalAddress, StopsAtTheAddressThatHoldsTheNextHopElseKeepsTheLast) {
    const std::vector<AddressRow> addresses = {address("10.0.0.5", "255.255.255.0", 3),
                                               address("192.168.1.10", "255.255.255.0", 4),
                                               address("172.16.0.5", "255.255.0.0", 4),
                                               address("10.1.0.5", "255.255.0.0", 4)};
    uint32_t local = 0, mask = 0;
    ASSERT_TRUE(localAddressOfInterface(addresses, 4, ipv4("172.16.9.9"), &local, &mask));
    EXPECT_EQ(local, ipv4("172.16.0.5"));
    EXPECT_EQ(mask, ipv4("255.255.0.0"));
    ASSERT_TRUE(localAddressOfInterface(addresses, 4, ipv4("8.8.8.8"), &local, nullptr));
    EXPECT_EQ(local, ipv4("10.1.0.5"));
    // Interface 5 has no address at all, so the result is false.
    EXPECT_FALSE(localAddressOfInterface(addresses, 5, 0, &local, &mask));
}

TEST(RouteBoundaries, StartAndEndOfEachRouteInsideTheRangeInHostOrder) {
    std::vector<uint32_t> list = {123};
    collectRouteBoundaries(list, toHostOrder(ipv4("10.0.0.0")), toHostOrder(ipv4("10.255.255.255")),
                           {route("10.1.0.0", "255.255.0.0", "0.0.0.0", 1)});
    const std::vector<uint32_t> expected = {toHostOrder(ipv4("10.0.0.0")), toHostOrder(ipv4("10.255.255.255")),
                                            toHostOrder(ipv4("10.1.0.0")), toHostOrder(ipv4("10.2.0.0"))};
    EXPECT_EQ(list, expected);
}

TEST(RouteBoundaries, RoutesOnOrOutsideTheBoundsAddNothingAndTheLastAddressHasNoSuccessor) {
    const uint32_t first = toHostOrder(ipv4("10.0.0.0")), last = toHostOrder(ipv4("10.255.255.255"));
    std::vector<uint32_t> list;
    collectRouteBoundaries(list, first, last,
                           {route("0.0.0.0", "0.0.0.0", "1.1.1.1", 1),          // covers all: end has no next
                            route("10.0.0.0", "255.0.0.0", "0.0.0.0", 1),       // exactly the range
                            route("192.168.0.0", "255.255.0.0", "0.0.0.0", 1),  // outside
                            route("10.255.0.0", "255.255.0.0", "0.0.0.0", 1),   // ends on last
                            route("10.3.7.9", "255.255.0.0", "0.0.0.0", 1)});   // unmasked start kept
    const std::vector<uint32_t> expected = {first, last, toHostOrder(ipv4("10.255.0.0")), toHostOrder(ipv4("10.3.7.9")),
                                            toHostOrder(ipv4("10.4.0.0"))};
    EXPECT_EQ(list, expected);
}

TEST(NeighbourMac, FirstRowWithTheAddressAndSixBytes) {
    const uint8_t shortMac[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    const uint8_t mac1[8] = {0x02, 0x50, 0xf2, 0x80, 0x50, 0x01, 0xEE, 0xEE};
    const uint8_t mac2[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    std::vector<NeighbourRow> rows(3);
    rows[0].address = rows[1].address = rows[2].address = ipv4("10.234.234.2");
    rows[0].physicalLength = 4;
    std::memcpy(rows[0].physical, shortMac, 8);
    rows[1].physicalLength = 6;
    std::memcpy(rows[1].physical, mac1, 8);
    rows[2].physicalLength = 6;
    std::memcpy(rows[2].physical, mac2, 8);
    uint8_t mac[6] = {7, 7, 7, 7, 7, 7};
    // Row 0 is passed over for its 4-byte length. Row 1 is the first with 6 bytes, so its first
    // six bytes are copied and row 2 is never read.
    ASSERT_TRUE(findNeighbourMac(rows, ipv4("10.234.234.2"), mac));
    EXPECT_EQ(std::memcmp(mac, mac1, 6), 0);
    uint8_t untouched[6] = {7, 7, 7, 7, 7, 7};
    // An address that is not found leaves the output untouched.
    EXPECT_FALSE(findNeighbourMac(rows, ipv4("10.234.234.3"), untouched));
    EXPECT_EQ(untouched[0], 7);
}

TEST(RoutePrint, ReadsTheOldSystemsRouteTable) {
    const std::string nt4 =
        "===========================================================================\r\n"
        "Interface List\r\n"
        "0x1 ........................... MS TCP Loopback interface\r\n"
        "Active Routes:\r\n"
        "  Network Address          Netmask  Gateway Address        Interface  Metric\r\n"
        "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.10       1\r\n"
        "        127.0.0.0        255.0.0.0        127.0.0.1       127.0.0.1       1\r\n"
        "      192.168.1.0    255.255.255.0     192.168.1.10    192.168.1.10       1\r\n"
        "        10.20.0.0      255.255.0.0        10.20.0.1          0.0.0.0       1\r\n"
        "        10.20.0.0      255.255.0.0        10.20.0.1        10.20.0.5       1\r\n"
        "        10.20.9.0    255.255.255.0        10.20.0.1        10.20.9.5       1\r\n"
        "Default Gateway:       192.168.1.1\r\n";
    struct Case {
        const char* destination;
        const char* local;
        const char* mask;
    } cases[] = {
        {"192.168.1.77", "192.168.1.10", "255.255.255.0"},
        {"10.20.9.1", "10.20.0.5", "255.255.0.0"},   // the first matching line, not the longest
        {"127.0.0.1", "127.0.0.1", "255.0.0.0"},
        {"8.8.8.8", "192.168.1.10", "0.0.0.0"},       // the default route
    };
    for (const Case& c : cases) {
        uint32_t local = 0, mask = 1;
        ASSERT_TRUE(lookUp(nt4, c.destination, &local, &mask)) << c.destination;
        EXPECT_EQ(local, ipv4(c.local)) << c.destination;
        EXPECT_EQ(mask, ipv4(c.mask)) << c.destination;
    }
}

TEST(RoutePrint, LinesThatDoNotFitArePassedOver) {
    struct Case {
        const char* name;
        std::string text;
        bool found;
        const char* local;
    } cases[] = {
        {"the last default route wins",
         "0.0.0.0 0.0.0.0 1.1.1.1 10.0.0.1\r\n0.0.0.0 0.0.0.0 1.1.1.1 10.0.0.2\r\n", true, "10.0.0.2"},
        {"interface 0.0.0.0 skipped even as default", "0.0.0.0 0.0.0.0 1.1.1.1 0.0.0.0\r\n", false, nullptr},
        {"only LF: one line, its first four words", "5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.3\n0.0.0.0 0.0.0.0 1.1.1.1 9.9.9.9",
         true, "10.0.0.3"},
        {"CR alone cuts lines", "x\r5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.4", true, "10.0.0.4"},
        {"fewer than four words", "5.0.0.0 255.0.0.0 1.1.1.1\r\n", false, nullptr},
        {"network not a digit", "a5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.5\r\n", false, nullptr},
        {"word over 20 characters", "5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.000000000000006\r\n", false, nullptr},
        {"not an address", "5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.300\r\n", false, nullptr},
        {"empty", "", false, nullptr},
        {"blanks only", " \t \r\n\r\n", false, nullptr},
        {"ends inside a word", "5.0.0.0 255.0.0.0 1.1.1.1 10.0.0.7", true, "10.0.0.7"},
    };
    for (const Case& c : cases) {
        uint32_t local = 0;
        EXPECT_EQ(lookUp(c.text, "5.6.7.8", &local, nullptr), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(local, ipv4(c.local)) << c.name;
        }
    }
}

TEST(TableRows, ADeclaredCountIsCutToWhatTheBufferHolds) {
    // Traced from the numbers, the result is the smaller of the declared count and (buffer − 4) /
    // 24. (100 − 4) / 24 = 4 caps the huge count, and the 23 spare bytes make no row. A buffer
    // shorter than 4 gives 0, and a row size of 0 gives 0.
    EXPECT_EQ(rowsThatFit(3, 4, 24, 4 + 3 * 24), 3u);
    EXPECT_EQ(rowsThatFit(1000, 4, 24, 4 + 3 * 24 + 23), 3u);
    EXPECT_EQ(rowsThatFit(0xFFFFFFFFull, 4, 24, 100), 4u);
    EXPECT_EQ(rowsThatFit(5, 4, 24, 3), 0u);
    EXPECT_EQ(rowsThatFit(5, 4, 0, 100), 0u);
}

TEST(BoundedText, StopsAtTheDeclaredLengthTheArrayOrANul) {
    const char bytes[8] = {'e', 't', 'h', '0', 'X', 'Y', 'Z', 'W'};   // no terminator
    // The text stops at the smallest of the declared length, the array size and the first nul:
    // 1000 is cut to 8, the nul in withNul stops at "lo", and 0 gives empty text.
    EXPECT_EQ(boundedText(bytes, 4, sizeof bytes), "eth0");
    EXPECT_EQ(boundedText(bytes, 1000, sizeof bytes), "eth0XYZW");
    const char withNul[8] = {'l', 'o', '\0', 'X', 'Y', 'Z', 'W', 'V'};
    EXPECT_EQ(boundedText(withNul, 8, sizeof withNul), "lo");
    EXPECT_EQ(boundedText(bytes, 0, sizeof bytes), "");
}
