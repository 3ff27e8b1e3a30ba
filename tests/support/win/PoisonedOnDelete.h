// Objects whose memory outlives their deletion, filled with a pattern: a use after the
// delete shows as a fault (a pointer read from the pattern is not a valid address) or as
// a changed byte, where no address sanitizer runs (the Windows build under Wine).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace testsupport {

template <typename T>
class PoisonedOnDelete : public T {
public:
    static constexpr unsigned char kPattern = 0xA5;

    using T::T;

    // Out of line: the compiler would otherwise pair the inlined malloc with this delete
    // and warn of a mismatch.
    __attribute__((noinline)) static void* operator new(std::size_t size) {
        if (void* p = std::malloc(size)) return p;
        throw std::bad_alloc();
    }
    // Found for a delete through a base pointer too (the destructor is virtual): the
    // block is filled and kept instead of freed.
    static void operator delete(void* p, std::size_t size) {
        std::memset(p, kPattern, size);
        std::lock_guard<std::mutex> guard(lock());
        kept().emplace_back(p, size);
    }

    // Every block deleted so far still holds nothing but the pattern.
    static bool intact() {
        std::lock_guard<std::mutex> guard(lock());
        for (const auto& block : kept()) {
            const auto* bytes = static_cast<const unsigned char*>(block.first);
            for (std::size_t i = 0; i < block.second; ++i)
                if (bytes[i] != kPattern) return false;
        }
        return true;
    }
    static std::size_t deletedCount() {
        std::lock_guard<std::mutex> guard(lock());
        return kept().size();
    }
    // Frees the kept blocks (once nothing can touch them any more).
    static void freeKept() {
        std::lock_guard<std::mutex> guard(lock());
        for (const auto& block : kept()) std::free(block.first);
        kept().clear();
    }

private:
    static std::vector<std::pair<void*, std::size_t>>& kept() {
        static std::vector<std::pair<void*, std::size_t>> blocks;
        return blocks;
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
};

}  // namespace testsupport
