/*
 * Tests TlsInbound, which reads a ByteSource in blocks of kBlock bytes, keeps what the caller's
 * buffer cannot take, and hands out those kept bytes before it reads again. A scripted source
 * returns preset chunks and counts its calls, so each test can check how many reads happened and
 * what length was asked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/tls/TlsInbound.h"

namespace {

// Returns its chunks in order, each cut to the asked length (the rest of a cut chunk is dropped),
// and after the last chunk returns `end` on every call.
class ScriptedSource : public ByteSource {
public:
    int readSome(char* buffer, int length) override {
        ++reads;
        asked = length;
        if (chunks.empty()) return end;
        std::string c = chunks.front();
        chunks.erase(chunks.begin());
        int n = int(c.size()) < length ? int(c.size()) : length;
        std::memcpy(buffer, c.data(), size_t(n));
        return n;
    }
    std::vector<std::string> chunks;
    int reads = 0;
    int asked = 0;
    int end = 0;
};

// The 50000-byte chunk comes in one read: 20000 go out and 30000 stay, so kBlock is at least
// 50000. The next 20000 and 10000 come from the kept bytes with no new read, and only an empty
// stage leads to reading "tail".
TEST(TlsInbound, ReadsWholeBlocksAndHandsThemOutAsThereIsRoom) {
    ScriptedSource source;
    source.chunks = {std::string(50000, 'a'), "tail"};
    TlsInbound in;
    char buf[20000];
    EXPECT_EQ(20000, in.read(source, buf, sizeof buf));
    EXPECT_EQ(TlsInbound::kBlock, source.asked);
    EXPECT_EQ(30000, in.staged());
    EXPECT_EQ(20000, in.read(source, buf, sizeof buf));
    EXPECT_EQ(10000, in.read(source, buf, sizeof buf));
    EXPECT_EQ(1, source.reads);
    EXPECT_EQ(4, in.read(source, buf, sizeof buf));
    EXPECT_EQ("tail", std::string(buf, 4));
    EXPECT_EQ(2, source.reads);
}

// Zero and -1 from the source pass through unchanged with nothing staged. A null buffer returns 0
// without calling the source at all.
TEST(TlsInbound, EndAndErrorsOfTheSourceComeBackAsTheyAre) {
    for (int end : {0, -1}) {
        ScriptedSource source;
        source.end = end;
        TlsInbound in;
        char buf[16];
        EXPECT_EQ(end, in.read(source, buf, sizeof buf));
        EXPECT_EQ(0, in.staged());
    }
    ScriptedSource source;
    TlsInbound in;
    EXPECT_EQ(0, in.read(source, nullptr, 5));
    EXPECT_EQ(0, source.reads);
}

}  // namespace
