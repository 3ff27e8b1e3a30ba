#include "capture/netdriver/NetdriverRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace netdriver;

namespace {

template <typename T>
T at(const uint8_t* bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

}  // namespace

TEST(NetdriverRecords, InterfaceCaptureFieldsAtTheirOffsetsAndTheRestZero) {
    InterfaceCapture c;
    c.captForward = 1;
    c.captIn = 0;
    c.capOut = 1;
    c.interfaceId = 12;
    c.protocols = 5;
    c.instance = 0x1122334455667788ull;
    uint8_t b[kInterfaceCaptureBytes];
    std::memset(b, 0xCC, sizeof b);
    encodeInterfaceCapture(c, b);
    EXPECT_EQ(at<uint32_t>(b, 20), 1u);
    EXPECT_EQ(at<uint32_t>(b, 24), 0u);
    EXPECT_EQ(at<uint32_t>(b, 28), 1u);
    EXPECT_EQ(at<uint32_t>(b, 32), 12u);
    EXPECT_EQ(at<uint32_t>(b, 40), 5u);
    EXPECT_EQ(at<uint64_t>(b, 44), 0x1122334455667788ull);
    for (size_t i : {0u, 19u, 36u, 39u, 52u, 55u}) EXPECT_EQ(b[i], 0) << i;
    InterfaceCapture d;
    ASSERT_TRUE(decodeInterfaceCapture(b, sizeof b, d));
    EXPECT_EQ(d.interfaceId, 12u);
    EXPECT_EQ(d.instance, c.instance);
    EXPECT_FALSE(decodeInterfaceCapture(b, sizeof b - 1, d));
    EXPECT_FALSE(decodeInterfaceCapture(nullptr, sizeof b, d));
}

TEST(NetdriverRecords, CaptureRuleFieldsAtTheirOffsets) {
    CaptureRule r;
    r.source = 0x0100000A;
    r.sourceMask = 0x00FFFFFF;
    r.destination = 0x0200000A;
    r.destinationMask = 0x0000FFFF;
    r.sourceNegated = 1;
    r.destinationNegated = 1;
    r.protocol = 6;
    r.interfaceIndex = 7;
    r.sourcePortLow = 0x1111;
    r.sourcePortHigh = 0x2222;
    r.destinationPortLow = 0x3333;
    r.destinationPortHigh = 0x4444;
    r.connectionOpening = 1;
    r.action = kActionRedirect;
    r.target = 0x0500000A;
    r.targetPort = 0x5050;
    r.layer = 8;
    uint8_t b[kCaptureRuleBytes];
    encodeCaptureRule(r, b);
    EXPECT_EQ(at<uint32_t>(b, 20), r.source);
    EXPECT_EQ(at<uint32_t>(b, 24), r.sourceMask);
    EXPECT_EQ(at<uint32_t>(b, 28), r.destination);
    EXPECT_EQ(at<uint32_t>(b, 32), r.destinationMask);
    EXPECT_EQ(b[36], 1);
    EXPECT_EQ(b[37], 1);
    EXPECT_EQ(b[38], 0);
    EXPECT_EQ(b[39], 6);
    EXPECT_EQ(at<uint32_t>(b, 40), 7u);
    EXPECT_EQ(at<uint16_t>(b, 44), 0x1111);
    EXPECT_EQ(at<uint16_t>(b, 46), 0x2222);
    EXPECT_EQ(at<uint16_t>(b, 48), 0x3333);
    EXPECT_EQ(at<uint16_t>(b, 50), 0x4444);
    EXPECT_EQ(at<uint16_t>(b, 52), 1);
    EXPECT_EQ(at<uint16_t>(b, 54), kActionRedirect);
    EXPECT_EQ(at<uint32_t>(b, 56), r.target);
    EXPECT_EQ(at<uint16_t>(b, 60), 0x5050);
    EXPECT_EQ(at<uint64_t>(b, 64), 8u);
    EXPECT_EQ(at<uint32_t>(b, 72), 0u);
    CaptureRule d;
    ASSERT_TRUE(decodeCaptureRule(b, sizeof b, d));
    uint8_t again[kCaptureRuleBytes];
    encodeCaptureRule(d, again);
    EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
    EXPECT_FALSE(decodeCaptureRule(b, 75, d));
}

TEST(NetdriverRecords, NatEntryAndKeyAndTranslationForms) {
    NatEntry e;
    e.refCount = 2;
    e.lastUse = 1700000000;
    e.protocol = 6;
    e.addressA = 0x0100007F;
    e.addressB = 0x0200000A;
    e.portA = 0x3412;
    e.portB = 0x5000;
    e.kind = e.kindCopy = kTranslateSource;
    e.translatedAddress = 0x0300000A;
    e.translatedPort = 0x9999;
    e.reverseInterface = 4;
    e.forwardInterface = 5;
    e.forwardInbound = 1;
    uint8_t b[kNatEntryBytes];
    encodeNatEntry(e, b);
    EXPECT_EQ(at<int32_t>(b, 0), 2);
    EXPECT_EQ(at<int64_t>(b, 8), 1700000000);
    EXPECT_EQ(at<uint32_t>(b, 16), 6u);
    EXPECT_EQ(at<uint32_t>(b, 20), e.addressA);
    EXPECT_EQ(at<uint32_t>(b, 24), e.addressB);
    EXPECT_EQ(at<uint16_t>(b, 28), e.portA);
    EXPECT_EQ(at<uint16_t>(b, 30), e.portB);
    EXPECT_EQ(b[64], kTranslateSource);
    EXPECT_EQ(b[65], kTranslateSource);
    EXPECT_EQ(at<uint32_t>(b, 68), e.translatedAddress);
    EXPECT_EQ(at<uint16_t>(b, 72), e.translatedPort);
    EXPECT_EQ(at<uint32_t>(b, 76), 4u);
    EXPECT_EQ(at<uint32_t>(b, 80), 5u);
    EXPECT_EQ(b[84], 0);
    EXPECT_EQ(b[85], 1);
    NatEntry d;
    EXPECT_FALSE(decodeNatEntry(b, 87, d));
    ASSERT_TRUE(decodeNatEntry(b, 88, d));
    EXPECT_EQ(d.translatedPort, e.translatedPort);

    NatKey k{0x0100007F, 0x0200000A, 0x1234, 0x5678, 6};
    uint8_t kb[kNatKeyBytes];
    encodeNatKey(k, kb);
    EXPECT_EQ(at<uint32_t>(kb, 0), k.addressA);
    EXPECT_EQ(at<uint32_t>(kb, 4), k.addressB);
    EXPECT_EQ(at<uint16_t>(kb, 8), 0x1234);
    EXPECT_EQ(at<uint16_t>(kb, 10), 0x5678);
    EXPECT_EQ(at<uint16_t>(kb, 12), 6);
    EXPECT_EQ(at<uint16_t>(kb, 14), 0);

    Translation t{kTranslateSource, 0x0900000A, 0x2211};
    uint8_t tb[kTranslationBytes];
    encodeTranslation(t, tb);
    EXPECT_EQ(at<uint16_t>(tb, 0), kTranslateSource);
    EXPECT_EQ(at<uint32_t>(tb, 4), t.address);
    EXPECT_EQ(at<uint16_t>(tb, 8), 0x2211);
    Translation u;
    EXPECT_FALSE(decodeTranslation(tb, 11, u));
    ASSERT_TRUE(decodeTranslation(tb, 12, u));
    EXPECT_EQ(u.address, t.address);
}

TEST(NetdriverRecords, RequestHeaderZeroFillsItsSizeAndCarriesAWholeArgument) {
    std::vector<uint8_t> b(kApplyCaptureRequestBytes, 0xEE);
    DriverRequest r;
    r.layer = 6;
    r.queueId = -1;
    r.argument = 0x8877665544332211ull;
    encodeRequest(r, b.data(), b.size());
    EXPECT_EQ(at<uint16_t>(b.data(), 0), kRequestMagic);
    EXPECT_EQ(at<uint16_t>(b.data(), 2), kRequestVersion);
    EXPECT_EQ(at<uint32_t>(b.data(), 4), 6u);
    EXPECT_EQ(at<int32_t>(b.data(), 8), -1);
    EXPECT_EQ(at<uint32_t>(b.data(), 12), 0u);
    EXPECT_EQ(at<uint64_t>(b.data(), 16), 0x8877665544332211ull);
    for (size_t i = kRequestBytes; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
    DriverRequest d;
    ASSERT_TRUE(decodeRequest(b.data(), b.size(), d));
    EXPECT_EQ(d.argument, r.argument);
    EXPECT_FALSE(decodeRequest(b.data(), kRequestBytes - 1, d));
    b[0] ^= 1;
    EXPECT_FALSE(decodeRequest(b.data(), b.size(), d));
    // A 32-bit id is widened by sign extension; a pointer travels whole.
    EXPECT_EQ(idArgument(-1), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(idArgument(7), 7u);
    int local = 0;
    EXPECT_EQ(pointerArgument(&local), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)));
}

TEST(NetdriverRecords, DecodersReadNothingPastTheBytesGiven) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        const size_t n = rng() % 130;
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = uint8_t(rng());
        InterfaceCapture c;
        CaptureRule r;
        NatEntry e;
        NatKey k;
        Translation t;
        DriverRequest q;
        EXPECT_EQ(decodeInterfaceCapture(bytes.data(), n, c), n >= kInterfaceCaptureBytes);
        EXPECT_EQ(decodeCaptureRule(bytes.data(), n, r), n >= kCaptureRuleBytes);
        EXPECT_EQ(decodeNatEntry(bytes.data(), n, e), n >= kNatEntryBytes);
        EXPECT_EQ(decodeNatKey(bytes.data(), n, k), n >= kNatKeyBytes);
        EXPECT_EQ(decodeTranslation(bytes.data(), n, t), n >= kTranslationBytes);
        if (n < kRequestBytes) {
            EXPECT_FALSE(decodeRequest(bytes.data(), n, q));
        }
    }
}
