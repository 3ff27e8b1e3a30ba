// What the fuzz targets share: a check whose failure is a finding (the run stops and keeps
// the input), and choices (piece sizes, buffer sizes) drawn from a hash of the input, so
// that real inputs serve as seeds unchanged and a kept input replays exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text/RcString.h"

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,      \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

namespace fuzz {

class Choices {
public:
    // `salt` gives one input several independent series of choices.
    Choices(const uint8_t* data, size_t size, uint64_t salt = 0) {
        uint64_t h = 0xcbf29ce484222325ull ^ salt;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
        state_ = h;
    }
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (0 when n is 0).
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
    // lo .. hi.
    size_t between(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }
    // A piece size for cutting a stream: mostly small, sometimes large.
    size_t pieceSize(size_t rest) {
        if (rest == 0) return 0;
        size_t limit = (next() & 3) == 0 ? rest : (rest < 16 ? rest : 16);
        return between(1, limit);
    }

private:
    uint64_t state_;
};

inline std::string bytesOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Every byte of a string, NUL bytes included (its == compares with a C text, which ends
// at the first NUL).
inline std::string bytesOf(const RcString& text) { return std::string(text.c_str(), size_t(text.length())); }

// A command input: its first line (without the line feed) is the command word, the rest
// the request body.
struct Command {
    std::string word;
    std::string body;
};

inline Command commandOf(const uint8_t* data, size_t size) {
    const std::string input = bytesOf(data, size);
    const size_t lf = input.find('\n');
    if (lf == std::string::npos) return Command{input, std::string()};
    return Command{input.substr(0, lf), input.substr(lf + 1)};
}

}  // namespace fuzz
