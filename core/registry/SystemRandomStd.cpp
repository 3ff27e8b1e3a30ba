// Random source of the portable build. The Windows build has its own (win/SystemRandomWin.cpp).
#if !defined(_WIN32)

#include "core/registry/SystemRandom.h"

#include <cstring>
#include <exception>
#include <random>

bool systemRandomBytes(void* buf, size_t len) {
    try {
        std::random_device rd;
        unsigned char* out = static_cast<unsigned char*>(buf);
        while (len > 0) {
            uint32_t word = static_cast<uint32_t>(rd());
            size_t n = len < sizeof word ? len : sizeof word;
            std::memcpy(out, &word, n);
            out += n;
            len -= n;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

#endif
