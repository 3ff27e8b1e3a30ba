// The divert driver's NAT table: keys of either direction, freshness and the purge.
#include "capture/netdriver/NatTable.h"

#include <gtest/gtest.h>

#include "support/TestAddress.h"

using testsupport::dotted;

namespace {

ConnectionEnds ends(const char* a, const char* b, uint16_t portA, uint16_t portB, uint8_t protocol = 6) {
    ConnectionEnds e;
    e.addressA = dotted(a);
    e.addressB = dotted(b);
    e.portA = portA;
    e.portB = portB;
    e.protocol = protocol;
    return e;
}

SharedNatEntry* made(int64_t lastUse, uint32_t protocol = 6) {
    auto* e = new SharedNatEntry();
    e->lastUse = lastUse;
    e->protocol = protocol;
    return e;
}

TEST(NatTable, FindsAConnectionFromEitherEndButNotAnother) {
    NatTable t;
    SharedNatEntry* e = made(100);
    ASSERT_TRUE(t.insert(ends("10.0.0.1", "10.0.0.2", 1000, 80), e, 100));
    releaseNatEntry(e);   // the table's reference keeps it
    EXPECT_EQ(t.find(ends("10.0.0.1", "10.0.0.2", 1000, 80), 100), e);
    EXPECT_EQ(t.find(ends("10.0.0.2", "10.0.0.1", 80, 1000), 100), e);
    EXPECT_EQ(t.find(ends("10.0.0.2", "10.0.0.1", 1000, 80), 100), nullptr);
    EXPECT_EQ(t.find(ends("10.0.0.1", "10.0.0.2", 1000, 80, 17), 100), nullptr);
    EXPECT_EQ(NatTable::bucketOf(ends("10.0.0.1", "10.0.0.2", 1000, 80)),
              NatTable::bucketOf(ends("10.0.0.2", "10.0.0.1", 80, 1000)));
}

TEST(NatTable, BucketIsTheByteSwappedSumsMaskedTo1023) {
    // 1.0.0.10 + 1.0.0.20: bytes 02 00 00 1E, swapped 0x0200001E; ports 0x0100 + 0x0200 as
    // stored: 0x0300, swapped 0x0003. (0x0200001E + 3) & 1023 = 0x21.
    EXPECT_EQ(NatTable::bucketOf(ends("1.0.0.10", "1.0.0.20", 0x0100, 0x0200)), size_t(0x21));
}

TEST(NatTable, AnEntryUnusedForMoreThan900SecondsIsNotFound) {
    NatTable t;
    SharedNatEntry* e = made(0);
    ASSERT_TRUE(t.insert(ends("10.0.0.1", "10.0.0.2", 1, 2), e, 0));
    releaseNatEntry(e);
    EXPECT_NE(t.find(ends("10.0.0.1", "10.0.0.2", 1, 2), 900), nullptr);
    EXPECT_EQ(t.find(ends("10.0.0.1", "10.0.0.2", 1, 2), 901), nullptr);
}

TEST(NatTable, The1000thInsertionPurgesStaleEntries) {
    NatTable t;
    for (uint16_t i = 0; i < 10; ++i) {
        SharedNatEntry* e = made(0);
        ASSERT_TRUE(t.insert(ends("10.0.0.1", "10.0.0.2", i, 80), e, 0));
        releaseNatEntry(e);
    }
    for (uint16_t i = 0; i < 989; ++i) {
        SharedNatEntry* e = made(1000);
        ASSERT_TRUE(t.insert(ends("10.0.0.3", "10.0.0.4", i, 80), e, 1000));
        releaseNatEntry(e);
    }
    EXPECT_EQ(t.keys(), 999u);
    EXPECT_EQ(t.insertionsSincePurge(), 999);
    SharedNatEntry* e = made(1000);
    ASSERT_TRUE(t.insert(ends("10.0.0.5", "10.0.0.6", 1, 80), e, 1000));
    releaseNatEntry(e);
    EXPECT_EQ(t.keys(), 990u);
    EXPECT_EQ(t.insertionsSincePurge(), 0);
}

TEST(NatTable, IcmpEntriesExpireOnDemand) {
    NatTable t;
    const int64_t now = 1700000000;
    SharedNatEntry* icmp = made(now, 1);
    SharedNatEntry* tcp = made(now, 6);
    ASSERT_TRUE(t.insert(ends("10.0.0.1", "10.0.0.2", 7, 7, 1), icmp, now));
    ASSERT_TRUE(t.insert(ends("10.0.0.1", "10.0.0.2", 7, 7, 6), tcp, now));
    t.expireIcmp();
    EXPECT_EQ(t.find(ends("10.0.0.1", "10.0.0.2", 7, 7, 1), now), nullptr);
    EXPECT_EQ(t.find(ends("10.0.0.1", "10.0.0.2", 7, 7, 6), now), tcp);
    releaseNatEntry(icmp);
    releaseNatEntry(tcp);
}

}  // namespace
