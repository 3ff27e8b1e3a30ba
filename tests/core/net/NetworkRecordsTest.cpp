/*
 * Tests the network configuration records. It checks the default values and serialized field order
 * of NetworkParams, NetworkAddress, FirewallRule and ServiceTcpParams, and how NetworkParams
 * copies. It also checks the range each entry type covers, sorting narrowest first, and lookup
 * through the installed configuration, including expired blocks and copies that outlive it. Last
 * come block-entry names with a per-second sequence. Lookups read the global configuration set by
 * installNetworkParams, so each test that installs one puts nullptr back before it ends. The
 * expiry test also swaps the net clock in and out.
 */
#include "core/net/NetworkRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "core/net/NetClock.h"
#include "core/net/NetworkConfig.h"
#include "core/net/NetworkTestRecords.h"
#include "core/records/StringSerializer.h"
#include "core/text/LocalTime.h"
#include "support/TestAddress.h"

namespace {

constexpr auto addr = testsupport::ipv4;

using nettest::network;

TEST(NetworkRecords, DefaultsAndFieldOrderOfTheRecordText) {
    NetworkParams params;
    const std::string text = StringSerializer::toText(params).c_str();
    const char* order[] = {"ENABLE_FW", "ENABLE_PS", "ENABLE_CID", "OUTPUT_FW", "ENABLE_BALANCE", "ICMP_REPLY",
                           "DHCP_REPLY", "DEFAULT_EXT_IF", "NET_LIST", "FW_RULES", "ENABLE_LOG", "TX_BANDWIDTH",
                           "RX_BANDWIDTH", "ENABLE_FW_LOGFILE", "ENABLE_FW_LOGADM", "FW_LOG_FILENAME",
                           "ENABLE_WRR_ADJUST", "TEST_LINK_TARGET", "PS_THRESHOLD", "PS_BLOCKPERIOD",
                           "CID_BLOCKPERIOD"};
    // Each search starts at the previous hit, so the names must appear in this order. A name that
    // begins a later one, such as ENABLE_FW in ENABLE_FW_LOGFILE, is found first at its own
    // earlier place.
    size_t at = text.find("NETWORK_PARAMS");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : order) {
        const size_t next = text.find(name, at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
    EXPECT_EQ(params.enableCid, 2);
    EXPECT_EQ(params.psThreshold, 10);
    EXPECT_EQ(params.psBlockPeriod, 720);
    EXPECT_EQ(params.cidBlockPeriod, 1440);
    // A fresh configuration starts with no references held.
    EXPECT_EQ(params.refCount(), 0);
    NetworkAddress a;
    EXPECT_EQ(a.control, 1);
    EXPECT_STREQ(a.creator.c_str(), "SYS");
    FirewallRule r;
    EXPECT_EQ(r.id, -1);
    EXPECT_TRUE(r.enabled);
}

TEST(NetworkRecords, CopyTakesEveryFieldAndBothListsAndStartsWithNoUse) {
    NetworkParams source;
    // The reference taken on the source must not carry over to the copy.
    source.addRef();
    source.enableCid = 0;
    source.testLinkTarget = "example.org";
    source.netList.add()->name = "lan";
    source.fwRules.add()->name = "rule";
    NetworkParams copy(source);
    EXPECT_EQ(copy.refCount(), 0);
    EXPECT_EQ(copy.enableCid, 0);
    EXPECT_STREQ(copy.testLinkTarget.c_str(), "example.org");
    ASSERT_EQ(copy.netList.count(), 1);
    // Different pointers show that the list items were duplicated, not shared.
    EXPECT_NE(copy.netList[0], source.netList[0]);
    EXPECT_STREQ(copy.netList[0]->name.c_str(), "lan");
    ASSERT_EQ(copy.fwRules.count(), 1);
}

struct RangeCase {
    NetworkAddress entry;
    bool covers;
    uint32_t first, last, size;   // host order
};

TEST(NetworkRecords, RangeAndSizeByType) {
    const RangeCase cases[] = {
        {network("net", 0, addr(10, 1, 2, 3), addr(255, 255, 0, 0)), true, 0x0A010000, 0x0A01FFFF, 0xFFFF},
        {network("range", 1, addr(10, 0, 0, 9), addr(10, 0, 0, 1)), true, 0x0A000009, 0x0A000001, 8},
        {network("one", 2, addr(10, 0, 0, 5), addr(255, 0, 0, 0)), true, 0x0A000005, 0x0A000005, 0},
        {network("odd", 3, addr(10, 0, 0, 5), addr(255, 0, 0, 0)), false, 0, 0, 0},
    };
    for (const RangeCase& c : cases) {
        // Starting at 1 shows that the outputs are written even when the entry covers nothing.
        uint32_t first = 1, last = 1;
        EXPECT_EQ(networkRange(c.entry, first, last), c.covers) << c.entry.name.c_str();
        EXPECT_EQ(first, c.first) << c.entry.name.c_str();
        EXPECT_EQ(last, c.last) << c.entry.name.c_str();
        EXPECT_EQ(networkRangeSize(c.entry), c.size) << c.entry.name.c_str();
    }
}

TEST(NetworkRecords, SortPutsNarrowestFirstAndLookupFindsTheNarrowestEntry) {
    auto* params = new NetworkParams();
    *params->netList.add() = network("wide", 0, addr(10, 1, 0, 0), addr(255, 255, 0, 0));
    *params->netList.add() = network("host", 2, addr(10, 1, 2, 3), 0, 2);
    *params->netList.add() = network("range", 1, addr(10, 1, 2, 0), addr(10, 1, 2, 9));
    // The sizes are 0 for host, 9 for range and 0xFFFF for wide, so the sort orders them by
    // ascending size.
    sortNetworkList(params->netList);
    EXPECT_STREQ(params->netList[0]->name.c_str(), "host");
    EXPECT_STREQ(params->netList[1]->name.c_str(), "range");
    EXPECT_STREQ(params->netList[2]->name.c_str(), "wide");
    installNetworkParams(params);
    NetworkAddress found;
    ASSERT_TRUE(findNetworkForIp(addr(10, 1, 2, 3), found));
    EXPECT_STREQ(found.name.c_str(), "host");
    ASSERT_TRUE(findNetworkForIp(addr(10, 1, 9, 9), found));
    EXPECT_STREQ(found.name.c_str(), "wide");
    EXPECT_FALSE(findNetworkForIp(addr(11, 0, 0, 1), found));
    installNetworkParams(nullptr);
    EXPECT_FALSE(findNetworkForIp(addr(10, 1, 2, 3), found));
}

uint32_t g_now = 5000;
uint32_t clockNow() { return g_now; }

// The clock is global, so it is restored at the end along with the configuration.
TEST(NetworkRecords, LookupPassesOverABlockThatHasExpired) {
    setNetClock(clockNow);
    auto* params = new NetworkParams();
    NetworkAddress* block = params->netList.add();
    *block = network("IP NEGADO", 2, addr(10, 1, 2, 3), 0, 0);
    block->expirationTime = static_cast<int32_t>(g_now + 10);
    *params->netList.add() = network("wide", 0, addr(10, 1, 0, 0), addr(255, 255, 0, 0));
    installNetworkParams(params);
    NetworkAddress found;
    ASSERT_TRUE(findNetworkForIp(addr(10, 1, 2, 3), found));
    // CONTROL 0 identifies the block, not wide.
    EXPECT_EQ(found.control, 0);
    // At exactly the expiry value the block is passed over, and the lookup falls through to the
    // wider entry.
    g_now += 10;
    ASSERT_TRUE(findNetworkForIp(addr(10, 1, 2, 3), found));
    EXPECT_STREQ(found.name.c_str(), "wide");
    installNetworkParams(nullptr);
    setNetClock(nullptr);
}

TEST(NetworkRecords, CopyOfTheFoundEntryOutlivesTheConfigurationItCameFrom) {
    auto* params = new NetworkParams();
    *params->netList.add() = network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0));
    installNetworkParams(params);
    NetworkAddress found;
    ASSERT_TRUE(findNetworkForIp(addr(10, 2, 3, 4), found));
    installNetworkParams(new NetworkParams());   // the old configuration is freed here
    // found owns its own copy of the name, so it stays readable after the configuration it came
    // from is freed.
    EXPECT_STREQ(found.name.c_str(), "lan");
    installNetworkParams(nullptr);
}

}  // namespace

namespace {

TEST(NetworkRecords, BlockNamesCarryTheLocalTimeAndASequenceThatRestartsEachSecond) {
    BlockNameSequence sequence;
    // The sequence counts up within one second and restarts at 1 on any other second, including a
    // return to an earlier one.
    EXPECT_EQ(sequence.next(100), 1);
    EXPECT_EQ(sequence.next(100), 2);
    EXPECT_EQ(sequence.next(100), 3);
    EXPECT_EQ(sequence.next(101), 1);
    EXPECT_EQ(sequence.next(100), 1);
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 2 prints as 03. A tm_isdst of -1 is the std::tm value for
    // unknown daylight saving.
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    const int64_t when = fromLocalTime(t);
    // The name is the block prefix, then the local time as digits with a dash between date and
    // time, then the sequence number.
    EXPECT_STREQ(blockEntryName(static_cast<uint32_t>(when), 2).c_str(), "IP NEGADO 20260304-050607-2");
}

}  // namespace

#include "core/net/ServiceTcpParams.h"

namespace {

TEST(ServiceTcpParams, DefaultsAndFieldOrderAfterTheServiceRows) {
    ServiceTcpParams params;
    EXPECT_STREQ(params.tag(), "SERVICE_TCP");
    EXPECT_STREQ(params.service.c_str(), "SERVICE_TCP");
    EXPECT_EQ(params.autoStart, 1);
    EXPECT_EQ(params.logVerbosity, 1);
    EXPECT_EQ(params.maxRequests, 0);
    EXPECT_EQ(params.port, 0);
    EXPECT_TRUE(params.sendStat);
    EXPECT_EQ(params.sslConfig, 0);
    const std::string text = StringSerializer::toText(params).c_str();
    size_t at = 0;
    for (const char* name : {"SERVICE", "STATUS", "AUTO_START", "LOGFILE", "LOGSIZE", "LOGVERBOSITY", "MAX_REQUESTS",
                             "PORT", "SENDSTAT", "ALLOWED_NETS", "SSL_CONFIG", "SSL_CERTIFICATE"}) {
        // Searching for the quoted name="…" form keeps SERVICE from matching inside SERVICE_TCP,
        // and LOGFILE from matching inside any longer name.
        const size_t next = text.find(std::string("name=\"") + name + "\"", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
}

}  // namespace
