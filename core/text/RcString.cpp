/*
 * Reference-counted, copy-on-write text stored in one malloc'ed block whose header holds size,
 * length, reference count and growth step. Every mutating method first makes the block private
 * (detach), then makes room (growFor, which may realloc and move the block), then writes and puts
 * a NUL after the length. Text that may point into the block itself is copied out before any
 * growth. Formatting is measured and built in a separate buffer, then copied in.
 */
#include "core/text/RcString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
// c_str() returns this for the null block, so callers always get a NUL-terminated pointer.
const char kEmpty[1] = {0};
}

int measureFormat(const char* fmt, va_list args, size_t limit) {
    // vsnprintf consumes a va_list, and the caller's list is used again later, so each call works
    // on a copy.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        // A C library that cannot measure: try growing buffers, 4 KB then 8 KB doubling.
        for (size_t sz = 4096; sz <= limit; sz = (sz == 4096 ? 8192 : sz * 2)) {
            std::vector<char> tmp(sz);
            va_copy(copy, args);
            int r = vsnprintf(tmp.data(), sz, fmt, copy);
            va_end(copy);
            if (r >= 0 && static_cast<size_t>(r) < sz) return r;
        }
        return -1;
    }
    if (static_cast<size_t>(n) >= limit) return -1;
    return n;
}

int boundedFormat(char* buf, size_t size, const char* fmt, va_list args) {
    if (!buf || size == 0) return -1;
    va_list copy;
    va_copy(copy, args);
    int r = vsnprintf(buf, size, fmt, copy);
    va_end(copy);
    // Forces termination even where the C library leaves a cut output unterminated: with size 8
    // and output "123456789" the result is -1 and buf holds "1234567".
    buf[size - 1] = 0;
    if (r < 0 || static_cast<size_t>(r) >= size) return -1;
    return r;
}

int boundedPrintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = boundedFormat(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

RcString::Block* RcString::newBlock(uint32_t bytes, uint32_t step) {
    // At least room for the terminating NUL.
    if (bytes < kHeader + 1) bytes = kHeader + 1;
    void* mem = std::malloc(bytes);
    if (!mem) throw std::bad_alloc();
    Block* b = static_cast<Block*>(mem);
    b->size = bytes;
    b->length = 0;
    // malloc returns raw memory, so the atomic count is constructed in place, starting at 1 for
    // the caller's handle.
    new (&b->refs) std::atomic<uint32_t>(1);
    b->step = step;
    b->chars[0] = 0;
    return b;
}

void RcString::release(Block* b) {
    // acq_rel makes every write through other handles visible to the one handle that drops the
    // count to zero and frees the block.
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(b);
}

bool RcString::pointsInside(const char* p) const {
    if (!block_ || !p) return false;
    uintptr_t begin = reinterpret_cast<uintptr_t>(block_);
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at < begin + block_->size;
}

RcString::RcString(const char* text, int length) {
    // A null or empty text gives the null string whatever length says; otherwise length > 0 copies
    // that many bytes, else the text up to its NUL.
    if (!text || !*text) return;
    uint32_t n = length > 0 ? static_cast<uint32_t>(length)
                            : static_cast<uint32_t>(std::strlen(text));
    if (n == 0) return;
    block_ = newBlock(n + kBlockExtra, 0);
    std::memcpy(block_->chars, text, n);
    block_->chars[n] = 0;
    block_->length = n;
}

RcString::RcString(int value) {
    char tmp[16];
    int n = std::snprintf(tmp, sizeof tmp, "%d", value);
    block_ = newBlock(static_cast<uint32_t>(n) + kBlockExtra, 0);
    std::memcpy(block_->chars, tmp, static_cast<size_t>(n) + 1);
    block_->length = static_cast<uint32_t>(n);
}

// relaxed is enough: the handle being copied already keeps the block alive.
RcString::RcString(const RcString& other) : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

RcString::RcString(RcString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

RcString::~RcString() { release(block_); }

void RcString::adopt(Block* b) {
    Block* old = block_;
    block_ = b;
    release(old);
}

RcString& RcString::operator=(const RcString& other) {
    if (other.block_ == block_) return *this;
    // The count is raised before adopt releases the old block, so the new one is never freed in
    // between.
    if (other.block_) other.block_->refs.fetch_add(1, std::memory_order_relaxed);
    adopt(other.block_);
    return *this;
}

RcString& RcString::operator=(RcString&& other) noexcept {
    if (this != &other) {
        Block* b = other.block_;
        other.block_ = nullptr;
        adopt(b);
    }
    return *this;
}

RcString& RcString::operator=(const char* text) {
    // The text may live in our own block: take a copy first, then replace.
    if (!text || !*text) {
        clear();
        return *this;
    }
    // Taking the copy before touching the block keeps text that points into it valid. With a
    // growth step the existing block is reused (clear keeps it at length 0); without one the copy
    // simply replaces it.
    RcString fresh(text);
    uint32_t step = block_ ? block_->step : 0;
    if (step) {
        clear();
        assignBytes(fresh.c_str(), fresh.block_->length);
    } else {
        *this = std::move(fresh);
    }
    return *this;
}

// Caller must not pass text inside the block: growFor can realloc it away.
void RcString::assignBytes(const char* text, uint32_t n) {
    // Private block (or null) assumed; text does not point into it.
    if (!block_) {
        block_ = newBlock(n + kBlockExtra, 0);
    } else {
        detach();
        growFor(n);
    }
    std::memcpy(block_->chars, text, n);
    block_->chars[n] = 0;
    block_->length = n;
}

const char* RcString::c_str() const { return block_ ? block_->chars : kEmpty; }

void RcString::detach() {
    if (!block_ || block_->refs.load(std::memory_order_acquire) == 1) return;
    // Field by field: other handles may change the count of the shared block meanwhile.
    Block* copy = newBlock(block_->size, block_->step);
    copy->length = block_->length;
    // The whole character area is copied, not just length + 1 bytes, so the copy keeps the same
    // capacity and step.
    std::memcpy(copy->chars, block_->chars, block_->size - kHeader);
    adopt(copy);
}

void RcString::growFor(uint32_t n) {
    // Leaves 8 bytes of slack beyond the NUL. realloc below may move the block, so this must only
    // run on a private block.
    if (n + kHeader + 8 <= block_->size) return;   // length <= size - 24
    uint32_t bytes;
    if (block_->step == 0) {
        bytes = n + kBlockExtra;
    } else {
        // The new size is the old size in tenths times (step + 10): size 100 with step 10 gives
        // 200, step 5 gives 150. If that does not leave kBlockExtra bytes beyond n (size 100, step
        // 10, n 180: 200 - 180 = 20), the size becomes n + 36 = 216.
        uint64_t cand = (static_cast<uint64_t>(block_->size) + 9) / 10 * (block_->step + 10);
        bytes = (cand < n || cand - n < kBlockExtra || cand > 0xFFFFFFF0u) ? n + kBlockExtra
                                                                             : static_cast<uint32_t>(cand);
    }
    void* mem = std::realloc(block_, bytes);
    if (!mem) throw std::bad_alloc();
    block_ = static_cast<Block*>(mem);
    block_->size = bytes;
}

char* RcString::buffer() {
    if (!block_) return nullptr;
    // Detaching here keeps writes through the returned pointer out of other handles' text.
    detach();
    return block_->chars;
}

void RcString::syncLength() {
    if (!block_) return;
    detach();
    size_t cap = block_->size - kHeader;
    // Capped at cap - 1 so the NUL written after the length stays inside the block.
    block_->length = static_cast<uint32_t>(strnlen(block_->chars, cap - 1));
    block_->chars[block_->length] = 0;
}

void RcString::reserve(int capacity, int step) {
    if (step < 0) step = 0;
    if (!block_) {
        block_ = newBlock(static_cast<uint32_t>(std::max(capacity, 0)) + kBlockExtra,
                          static_cast<uint32_t>(step));
    } else {
        detach();
        // The capacity of an existing block is left as it is; only later growth uses the new step.
        block_->step = static_cast<uint32_t>(step);
    }
}

void RcString::clear() {
    if (!block_) return;
    if (block_->step) {
        detach();
        block_->length = 0;
        block_->chars[0] = 0;
    } else {
        release(block_);
        block_ = nullptr;
    }
}

void RcString::setLength(int n) {
    if (n < 0) n = 0;
    uint32_t len = static_cast<uint32_t>(n);
    if (!block_) {
        if (len == 0) return;
        block_ = newBlock(len + kBlockExtra, 0);
        std::memset(block_->chars, 0, len + 1);
    } else {
        detach();
        uint32_t oldLen = block_->length;
        growFor(len);
        // New characters are zero-filled: "abc" with setLength(5) holds "abc" followed by two NULs
        // and has length 5.
        if (len > oldLen) std::memset(block_->chars + oldLen, 0, len - oldLen);
    }
    block_->length = len;
    block_->chars[len] = 0;
}

RcString& RcString::operator+=(const RcString& other) {
    if (other.isEmpty()) return *this;
    if (!block_) {
        *this = other;
        return *this;
    }
    // The extra handle keeps other's block alive even when other is *this and append's growth
    // reallocs it.
    RcString keep(other);   // other may be *this: hold its block while we grow
    return append(keep.c_str(), keep.length());
}

RcString& RcString::append(const char* text, int length) {
    if (!text) return *this;
    uint32_t n = length > 0 ? static_cast<uint32_t>(length)
                            : static_cast<uint32_t>(std::strlen(text));
    if (n == 0) return *this;
    if (!block_) {
        block_ = newBlock(n + kBlockExtra, 0);
        std::memcpy(block_->chars, text, n);
        block_->chars[n] = 0;
        block_->length = n;
        return *this;
    }
    if (pointsInside(text)) {
        // growFor may move or free the block text points into, so the bytes are copied out first.
        RcString copy(text, static_cast<int>(n));
        return append(copy.c_str(), static_cast<int>(n));
    }
    detach();
    uint32_t old = block_->length;
    growFor(old + n);
    std::memcpy(block_->chars + old, text, n);
    block_->length = old + n;
    block_->chars[block_->length] = 0;
    return *this;
}

RcString& RcString::insert(const char* text, int length, int position) {
    if (!text) return *this;
    if (!block_) {
        *this = RcString(text, length);
        return *this;
    }
    uint32_t n = length > 0 ? static_cast<uint32_t>(length)
                            : static_cast<uint32_t>(std::strlen(text));
    if (n == 0) return *this;
    if (pointsInside(text)) {
        RcString copy(text, static_cast<int>(n));
        return insert(copy.c_str(), static_cast<int>(n), position);
    }
    // Positions are 1-based: below 1 inserts at the front, past the length appends. "abcd" with
    // "XY" at 3 moves "cd" and its NUL right by 2, giving "abXYcd".
    if (position < 1) position = 1;
    uint32_t old = block_->length;
    if (static_cast<uint32_t>(position) > old) return append(text, static_cast<int>(n));
    detach();
    growFor(old + n);
    char* at = block_->chars + (position - 1);
    std::memmove(at + n, at, old - (position - 1) + 1);   // tail with its NUL
    std::memcpy(at, text, n);
    block_->length = old + n;
    return *this;
}

int RcString::find(const char* text) const {
    if (isEmpty() || !text || !*text) return 0;
    // strstr stops at the first NUL, so text after an embedded NUL is never searched.
    const char* p = std::strstr(block_->chars, text);
    return p ? static_cast<int>(p - block_->chars) + 1 : 0;
}

int RcString::findLastOf(const char* set) const {
    if (isEmpty() || !set || !*set) return 0;
    for (int i = static_cast<int>(block_->length) - 1; i >= 0; --i) {
        // strchr also finds the set's own terminator, so NUL characters are skipped explicitly.
        if (std::strchr(set, block_->chars[i]) && block_->chars[i] != 0) return i + 1;
    }
    return 0;
}

RcString RcString::substr(int start, int count) const {
    if (start < 1) start = 1;
    int len = length();
    if (len == 0 || start > len) return RcString();
    int avail = len - (start - 1);
    // A count of 0, negative or beyond the end takes the rest: "hello" with (2, 3) gives "ell",
    // with (2) gives "ello".
    if (count <= 0 || count > avail) count = avail;
    return RcString(block_->chars + (start - 1), count);
}

RcString RcString::upper() const {
    RcString r(*this);
    if (r.isEmpty()) return r;
    // r still shares the block with *this; buffer() detaches it so the original keeps its case.
    char* p = r.buffer();
    for (uint32_t i = 0; i < r.block_->length; ++i)
        p[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
    return r;
}

RcString RcString::trim() const {
    int len = length();
    if (len == 0) return RcString();
    // Read as signed, bytes 0x80 and above are negative and are trimmed along with control
    // characters and blanks.
    const signed char* s = reinterpret_cast<const signed char*>(block_->chars);
    int b = 0, e = len;
    while (b < e && s[b] <= 32) ++b;
    while (e > b && s[e - 1] <= 32) --e;
    // Nothing to trim: the result shares the block.
    if (b == 0 && e == len) return *this;
    if (b == e) return RcString();
    return RcString(block_->chars + b, e - b);
}

int RcString::formatInto(bool appendMode, const char* fmt, va_list args) {
    if (!fmt) return -1;
    // measureFormat enforces kMaxFormat; over it nothing is changed.
    const int n = measureFormat(fmt, args);
    if (n < 0) return -1;
    // The output is made apart first: the format or an argument may point into our own
    // text. Only then is the text changed, in the private block where it fits.
    char small[512];
    std::unique_ptr<char[]> large;
    char* out = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        large.reset(new char[static_cast<size_t>(n) + 1]);
        out = large.get();
    }
    va_list copy;
    va_copy(copy, args);
    const int r = vsnprintf(out, static_cast<size_t>(n) + 1, fmt, copy);
    va_end(copy);
    // A second call that writes more than the first measured is refused, since the buffer holds
    // only n + 1 bytes.
    if (r < 0 || r > n) return -1;

    if (appendMode) {
        if (r > 0) append(out, r);
        // Append mode returns the whole new length, not just the appended part.
        return length();
    }
    if (r == 0) {
        clear();
        return 0;
    }
    const uint32_t len = static_cast<uint32_t>(r);
    // Only a private block can be grown in place; a shared or null block is replaced by a new one
    // that keeps the step.
    if (block_ && block_->refs.load(std::memory_order_acquire) == 1) {
        growFor(len);
    } else {
        adopt(newBlock(len + kBlockExtra, block_ ? block_->step : 0));
    }
    std::memcpy(block_->chars, out, len);
    block_->chars[len] = 0;
    block_->length = len;
    return r;
}

int RcString::vformat(const char* fmt, va_list args) { return formatInto(false, fmt, args); }

int RcString::format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = formatInto(false, fmt, ap);
    va_end(ap);
    return r;
}

int RcString::appendVFormat(const char* fmt, va_list args) { return formatInto(true, fmt, args); }

int RcString::appendFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = formatInto(true, fmt, ap);
    va_end(ap);
    return r;
}

bool RcString::readFile(const char* path) {
    // The file is opened in binary mode so its bytes are kept as they are, with no line-ending
    // translation.
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    RcString text;
    char chunk[4040];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, static_cast<int>(got));
    std::fclose(f);
    *this = std::move(text);
    return true;
}

bool RcString::operator==(const char* text) const {
    // A null or empty text equals exactly the empty string.
    if (!text || !*text) return isEmpty();
    if (isEmpty()) return false;
    size_t n = std::strlen(text);
    // Equal lengths are checked first, so a longer stored text with the same prefix is unequal.
    return n == block_->length && std::memcmp(block_->chars, text, n) == 0;
}

RcString RcString::operator+(const RcString& other) const {
    // The copy shares the block until the append detaches it, leaving *this unchanged.
    RcString r(*this);
    r += other;
    return r;
}

RcString RcString::operator+(const char* text) const {
    RcString r(*this);
    r.append(text);
    return r;
}
