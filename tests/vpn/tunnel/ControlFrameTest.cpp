#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/records/SmallRecords.h"
#include "vpn/records/VpnRecords.h"
#include "vpn/tunnel/ControlFrame.h"

using namespace tunnel;

TEST(ControlFrame, WithoutRecordIsTwelveBytesKindZero) {
    FramePtr f = makeControlFrame(PKT_CTL_KEEPALIVE);
    EXPECT_EQ(f->length(), 12);
    EXPECT_EQ(f->channel(), kChannelControl);
    EXPECT_EQ(readU16(f->bytes), 0);
    EXPECT_EQ(readU32(f->body()), 4u);
    EXPECT_EQ(readU32(f->body() + 4), 0u);
}

TEST(ControlFrame, WithRecordCarriesItsTextAndNul) {
    NetworkAndMask n(0x0000000A, 0x000000FF);
    FramePtr f = makeControlFrame(PKT_CTL_ADD_NET, kKindNetwork, n);
    ASSERT_TRUE(f);
    const std::string text(reinterpret_cast<char*>(f->body() + 8));
    EXPECT_EQ(f->length(), 13 + static_cast<int>(text.size()));
    EXPECT_EQ(text.rfind("<NET_AND_MASK>", 0), 0u) << text;
    ControlView v;
    ASSERT_TRUE(readControl(*f, v));
    EXPECT_EQ(v.code, 202u);
    EXPECT_EQ(v.kind, 5u);
    NetworkAndMask back;
    ASSERT_TRUE(parseControlRecord(v, back));
    EXPECT_EQ(back.address, 0x0000000Au);
    EXPECT_EQ(back.mask, 0x000000FFu);
}

TEST(ControlFrame, TextTooLongForABlockIsRefused) {
    StringParam fits(RcString(std::string(1000, 'a').c_str()));
    EXPECT_TRUE(makeControlFrame(PKT_CTL_IPCFG_RESP, kKindStringParam, fits));
    StringParam tooLong(RcString(std::string(1600, 'a').c_str()));
    EXPECT_FALSE(makeControlFrame(PKT_CTL_IPCFG_RESP, kKindStringParam, tooLong));
}

TEST(ControlFrame, NulAfterAFullLengthFrameStaysInsideTheBlock) {
    FrameBlock f;
    std::memset(f.bytes, 'q', sizeof f.bytes);
    f.setHeader(kChannelControl, kMaxFrameLength);
    writeU32(f.body(), 101);
    writeU32(f.body() + 4, 3);
    ControlView v;
    ASSERT_TRUE(readControl(f, v));
    EXPECT_EQ(v.textLength, size_t(kMaxFrameLength - 12));
    EXPECT_EQ(f.bytes[kMaxFrameLength], 0);
}

TEST(ControlFrame, FramesUnderTwelveBytesHaveNoCode) {
    for (int length : {4, 8, 11}) {
        FrameBlock f;
        f.setHeader(kChannelControl, length);
        ControlView v;
        EXPECT_FALSE(readControl(f, v)) << length;
    }
}

TEST(ControlFrame, ErrorReportCopiesTheOffendingFrameAsFarAsItFits) {
    FrameBlock small;
    small.setHeader(kChannelControl, 16);
    writeU32(small.body(), 999);
    FramePtr r = makeErrorReport(PKT_CTL_UNKNOWN, small);
    EXPECT_EQ(r->length(), 28);
    EXPECT_EQ(readU32(r->body()), 20u);
    EXPECT_EQ(readU32(r->body() + 4), 1u);
    EXPECT_EQ(std::memcmp(r->body() + 8, small.bytes, 16), 0);

    FrameBlock big;
    std::memset(big.bytes, 'b', sizeof big.bytes);
    big.setHeader(kChannelControl, kMaxFrameLength);
    FramePtr cut = makeErrorReport(PKT_CTL_BAD_PAYLOAD, big);
    EXPECT_EQ(cut->length(), kMaxFrameLength);
    EXPECT_EQ(std::memcmp(cut->body() + 8, big.bytes, kMaxFrameLength - 12), 0);
}

TEST(ControlFrame, LoginRecordRoundTrip) {
    LoginParams login;
    login.login = "joana";
    login.password = "s3nha & <x>";
    FramePtr f = makeControlFrame(PKT_CTL_LOGIN, kKindLogin, login);
    ASSERT_TRUE(f);
    ControlView v;
    ASSERT_TRUE(readControl(*f, v));
    LoginParams back;
    ASSERT_TRUE(parseControlRecord(v, back));
    EXPECT_STREQ(back.login.c_str(), "joana");
    EXPECT_STREQ(back.password.c_str(), "s3nha & <x>");
}
