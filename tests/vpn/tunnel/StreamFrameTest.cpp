#include <gtest/gtest.h>

#include <set>

#include "vpn/tunnel/StreamFrame.h"

using namespace tunnel;

TEST(StreamFrame, ControlFrameLayout) {
    StreamControl c;
    c.id = 0x8003;
    c.op = STREAM_OPEN;
    c.source = 0x0100000A;       // 10.0.0.1
    c.destination = 0x0201A8C0;  // 192.168.1.2
    c.sourcePort = 0x1234;
    c.destinationPort = 443;
    FramePtr f = makeStreamControl(c);
    const uint8_t expected[20] = {0, 0, 0x14, 0x20, 0x03, 0x80, 1, 0, 10, 0, 0, 1, 192, 168, 1, 2,
                                  0x12, 0x34, 0x01, 0xBB};
    EXPECT_EQ(std::vector<uint8_t>(f->bytes, f->bytes + 20), std::vector<uint8_t>(expected, expected + 20));
    StreamControl back;
    ASSERT_TRUE(readStreamControl(*f, back));
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.op, c.op);
    EXPECT_EQ(back.source, c.source);
    EXPECT_EQ(back.destination, c.destination);
    EXPECT_EQ(back.sourcePort, c.sourcePort);
    EXPECT_EQ(back.destinationPort, c.destinationPort);
}

TEST(StreamFrame, OnlyTwentyByteControlFramesOrTheLocalCloseAreRead) {
    StreamControl c;
    for (int length : {0, 4, 19, 21, 1600}) {
        FrameBlock f;
        f.setHeader(kChannelStreamControl, length);
        EXPECT_FALSE(readStreamControl(f, c)) << length;
    }
    FramePtr close = makeLocalStreamClose(77);
    EXPECT_EQ(close->length(), 0);
    ASSERT_TRUE(readStreamControl(*close, c));
    EXPECT_EQ(c.id, 77);
    EXPECT_EQ(c.op, STREAM_CLOSE);
}

TEST(StreamFrame, DataFramesUnderSixBytesHaveNoId) {
    uint16_t id = 0;
    FrameBlock f;
    f.setHeader(kChannelStreamData, 5);
    EXPECT_FALSE(readStreamDataId(f, id));
    f.setHeader(kChannelStreamData, 6);
    writeU16(f.body(), 9);
    ASSERT_TRUE(readStreamDataId(f, id));
    EXPECT_EQ(id, 9);
}

TEST(StreamId, WrapsAbove7fffAndMarksTheServerEnd) {
    setStreamIdCounter(0x7FFE);
    EXPECT_EQ(nextStreamId(false, nullptr), 0x7FFF);
    EXPECT_EQ(nextStreamId(false, nullptr), 0);
    setStreamIdCounter(0x7FFF);
    EXPECT_EQ(nextStreamId(true, nullptr), 0x8000);
    EXPECT_EQ(nextStreamId(true, nullptr), 0x8001);
}

TEST(StreamId, SkipsIdsInUse) {
    setStreamIdCounter(10);
    std::set<uint16_t> used = {11, 12, 14};
    auto inUse = [&](uint16_t id) { return used.count(id) > 0; };
    EXPECT_EQ(nextStreamId(false, inUse), 13);
    EXPECT_EQ(nextStreamId(false, inUse), 15);
}
