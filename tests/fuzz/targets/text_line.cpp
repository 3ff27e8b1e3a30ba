// The checked line reader of the request parsers over a socket's buffer, fed in pieces of
// every size, under several limits, character modes and checks per input. Each line read,
// and each refusal, is compared with what the input holds.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/net/FakeSources.h"
#include "core/net/TextLineReader.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

// What reading the next line of `rest` must give.
struct Expected {
    int result;
    size_t length;   // of the line, when result > 0
};

Expected expectedLine(const std::string& rest, int limit, int mode, bool check, int end) {
    if (rest.empty()) return {end, 0};
    const size_t lf = rest.find('\n');
    const bool hasLineFeed = lf != std::string::npos;
    const size_t length = hasLineFeed ? lf + 1 : rest.size();
    // Room for `limit` bytes and the line end: a line through its line feed fits in
    // limit + 1 bytes, a line cut by the end of the stream in limit.
    const bool fits = limit == 0 || length <= size_t(limit) + (hasLineFeed ? 1 : 0);
    // The reader looks at no more than limit + 1 bytes of a line before it refuses it.
    const size_t seen = (limit == 0 || fits) ? length : size_t(limit) + 1;
    bool bad = false;
    for (size_t i = 0; check && i < seen && i < length; ++i)
        bad = bad || !textLineByteAllowed(static_cast<unsigned char>(rest[i]), mode);
    if (bad) return {kTextLineBadChar, 0};
    if (!fits) return {kTextLineTooLong, 0};
    if (!hasLineFeed && end < 0) return {end, 0};   // an error ends the cut line
    return {int(length), length};
}

int pickLimit(fuzz::Choices& choose) {
    static const int kLimits[] = {0, 1, 2, 3, 1021, 1022, 1023, 1024, 1025, 1535, 1536, 4095};
    switch (choose.below(3)) {
    case 0: return kLimits[choose.below(sizeof kLimits / sizeof kLimits[0])];
    case 1: return int(choose.between(1, 80));
    default: return int(choose.between(1, 6000));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    fuzz::Choices choose(data, size);
    for (int round = 0; round < 6; ++round) {
        const int limit = pickLimit(choose);
        const int mode = int(choose.below(4));
        const bool check = choose.below(4) != 0;
        const int end = choose.below(4) == 0 ? -1 : 0;
        std::deque<std::string> pieces;
        for (size_t at = 0; at < size;) {
            size_t n = choose.pieceSize(size - at);
            pieces.push_back(input.substr(at, n));
            at += n;
        }
        BufferedLines source(pieces, end);
        size_t at = 0;
        for (int lines = 0; lines < 64; ++lines) {
            RcString out("stale");
            const int r = readTextLineFrom(source, out, limit, mode, check);
            const Expected e = expectedLine(input.substr(at), limit, mode, check, end);
            FUZZ_CHECK(r == e.result);
            if (r < 1) {
                FUZZ_CHECK(out.isEmpty());
                break;
            }
            FUZZ_CHECK(size_t(out.length()) == e.length);
            FUZZ_CHECK(input.compare(at, e.length, out.c_str(), e.length) == 0);
            at += e.length;
        }
    }
    RcString out;
    BufferedLines none({input});
    FUZZ_CHECK(readTextLineFrom(none, out, -1, 0, true) == kTextLineBadLimit);
    return 0;
}
