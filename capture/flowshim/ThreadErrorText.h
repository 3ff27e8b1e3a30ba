// ThreadErrorText: the error text of an object that several threads use at once - each
// thread reads the text its own last failure (or notice) left, so a failure on one thread
// is never rewritten or cleared under a reader on another. The texts of at most
// kThreads threads are kept; a further thread's text takes the place of the longest
// untouched one. Thread-safe; header-only, as the capture interface that holds it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "core/text/RcString.h"

class ThreadErrorText {
public:
    static constexpr size_t kThreads = 256;

    ThreadErrorText() = default;
    ThreadErrorText(const ThreadErrorText&) = delete;
    ThreadErrorText& operator=(const ThreadErrorText&) = delete;

    // The calling thread's text (empty when it left none).
    RcString get() const;
    // Sets (an empty text clears) the calling thread's text.
    ThreadErrorText& operator=(const RcString& text);
    ThreadErrorText& operator=(const char* text) { return *this = RcString(text); }
    // printf-style, as RcString::format: the new length, or -1 (the text left as it was).
    int format(const char* fmt, ...) CV_PRINTF_FORMAT(2, 3);
    int vformat(const char* fmt, va_list args) CV_PRINTF_FORMAT(2, 0);
    // Threads with a text (for tests).
    size_t threads() const;

private:
    struct Slot {
        RcString text;
        uint64_t touched = 0;
    };
    mutable std::mutex lock_;   // guards the slots and the counter
    std::map<std::thread::id, Slot> slots_;
    uint64_t touches_ = 0;
};

inline RcString ThreadErrorText::get() const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = slots_.find(std::this_thread::get_id());
    return it == slots_.end() ? RcString() : it->second.text;
}

inline ThreadErrorText& ThreadErrorText::operator=(const RcString& text) {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(lock_);
    if (text.isEmpty()) {
        slots_.erase(self);
        return *this;
    }
    auto it = slots_.find(self);
    if (it == slots_.end()) {
        if (slots_.size() >= kThreads) {
            auto oldest = slots_.begin();
            for (auto s = slots_.begin(); s != slots_.end(); ++s)
                if (s->second.touched < oldest->second.touched) oldest = s;
            slots_.erase(oldest);
        }
        it = slots_.emplace(self, Slot()).first;
    }
    it->second.text = text;
    it->second.touched = ++touches_;
    return *this;
}

inline int ThreadErrorText::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = vformat(fmt, args);
    va_end(args);
    return n;
}

inline int ThreadErrorText::vformat(const char* fmt, va_list args) {
    // Formatted on the caller's own string, outside the lock.
    RcString text;
    const int n = text.vformat(fmt, args);
    if (n >= 0) *this = text;
    return n;
}

inline size_t ThreadErrorText::threads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return slots_.size();
}
