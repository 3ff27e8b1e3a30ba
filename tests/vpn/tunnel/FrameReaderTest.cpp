#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vpn/tunnel/FrameReader.h"

using namespace tunnel;

namespace {

// A frame's bytes: header (reserved word `reserved`), then `body`.
std::vector<uint8_t> frameBytes(uint16_t channel, const std::string& body, uint16_t reserved = 0) {
    std::vector<uint8_t> out(4 + body.size());
    writeU16(out.data(), reserved);
    writeU16(out.data() + 2, static_cast<uint16_t>(channel | (4 + body.size())));
    std::memcpy(out.data() + 4, body.data(), body.size());
    return out;
}

struct Got {
    uint16_t channel;
    std::string body;
};

struct Collector {
    std::vector<Got> frames;
    FrameReader::Sink sink() {
        return [this](FramePtr f) {
            frames.push_back({f->channel(), std::string(reinterpret_cast<char*>(f->body()), f->length() - 4)});
        };
    }
};

std::vector<uint8_t> threeFrames() {
    std::vector<uint8_t> all;
    for (auto f : {frameBytes(kChannelControl, "abc"), frameBytes(kChannelPacket, std::string(1596, 'p'), 0x7777),
                   frameBytes(kChannelStreamData, "")})
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

void expectThree(const Collector& c) {
    ASSERT_EQ(c.frames.size(), 3u);
    EXPECT_EQ(c.frames[0].channel, kChannelControl);
    EXPECT_EQ(c.frames[0].body, "abc");
    EXPECT_EQ(c.frames[1].channel, kChannelPacket);
    EXPECT_EQ(c.frames[1].body, std::string(1596, 'p'));
    EXPECT_EQ(c.frames[2].channel, kChannelStreamData);
    EXPECT_EQ(c.frames[2].body, "");
}

}  // namespace

TEST(FrameReader, SeveralFramesInOnePieceComeOutInOrder) {
    FrameReader r;
    Collector c;
    const auto all = threeFrames();
    EXPECT_EQ(r.feed(all.data(), all.size(), c.sink()), FrameReader::Status::kOk);
    expectThree(c);
    EXPECT_EQ(r.pending(), 0);
}

TEST(FrameReader, EverySplitPointGivesTheSameFrames) {
    const auto all = threeFrames();
    for (size_t cut = 0; cut <= all.size(); cut += (cut < 20 || cut > all.size() - 20) ? 1 : 97) {
        FrameReader r;
        Collector c;
        EXPECT_EQ(r.feed(all.data(), cut, c.sink()), FrameReader::Status::kOk);
        EXPECT_EQ(r.feed(all.data() + cut, all.size() - cut, c.sink()), FrameReader::Status::kOk);
        expectThree(c);
    }
}

TEST(FrameReader, ByteByByte) {
    const auto all = threeFrames();
    FrameReader r;
    Collector c;
    for (uint8_t b : all) ASSERT_EQ(r.feed(&b, 1, c.sink()), FrameReader::Status::kOk);
    expectThree(c);
}

TEST(FrameReader, DirectFillAsksForExactlyTheMissingBytes) {
    const auto all = threeFrames();
    FrameReader r;
    Collector c;
    size_t at = 0;
    while (at < all.size()) {
        const size_t want = r.missing();
        ASSERT_GT(want, 0u);
        ASSERT_LE(at + want, all.size());
        const size_t give = want > 3 ? want - 3 : want;  // partly, then the rest
        std::memcpy(r.writePosition(), all.data() + at, give);
        ASSERT_EQ(r.commit(give, c.sink()), FrameReader::Status::kOk);
        at += give;
    }
    expectThree(c);
}

TEST(FrameReader, LengthBelowHeaderOrAboveBlockBreaksTheStream) {
    for (uint16_t length : {0, 1, 3, 1601, 4095}) {
        FrameReader r;
        Collector c;
        std::vector<uint8_t> bad(4);
        writeU16(bad.data() + 2, static_cast<uint16_t>(kChannelPacket | length));
        auto good = frameBytes(kChannelControl, "x");
        bad.insert(bad.end(), good.begin(), good.end());
        bad.resize(bad.size() + 2000, 0xEE);
        EXPECT_EQ(r.feed(bad.data(), bad.size(), c.sink()), FrameReader::Status::kBadLength) << length;
        EXPECT_TRUE(r.broken());
        EXPECT_TRUE(c.frames.empty());
        EXPECT_EQ(r.feed(good.data(), good.size(), c.sink()), FrameReader::Status::kBadLength);
        EXPECT_EQ(r.missing(), 0u);
    }
}

TEST(FrameReader, LongestAndShortestFramesPass) {
    for (size_t body : {size_t(0), size_t(1596)}) {
        FrameReader r;
        Collector c;
        auto f = frameBytes(kChannelPacket, std::string(body, 'z'));
        EXPECT_EQ(r.feed(f.data(), f.size(), c.sink()), FrameReader::Status::kOk);
        ASSERT_EQ(c.frames.size(), 1u);
        EXPECT_EQ(c.frames[0].body.size(), body);
    }
}

// Arbitrary input never reads or writes outside a block (sanitizers watch).
TEST(FrameReader, ArbitraryInputIsSafe) {
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(1 + (seed % 5000));
        for (auto& b : data) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        FrameReader r;
        size_t at = 0;
        int frames = 0;
        while (at < data.size() && !r.broken()) {
            const size_t n = std::min<size_t>(data.size() - at, 1 + (seed >> 20) % 700);
            (void)r.feed(data.data() + at, n, [&](FramePtr f) {
                ASSERT_GE(f->length(), 4);
                ASSERT_LE(f->length(), 1600);
                ++frames;
            });
            at += n;
        }
    }
}
