// RcString: reference-counted, copy-on-write text. One pointer to a shared heap block
// (size, length, reference count, growth step, characters). A null block is the empty
// string. Positions are 1-based; 0 means "not found".
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/text/PrintfFormat.h"

class RcString {
public:
    // Bytes a block needs beyond its characters (header, NUL and slack).
    static constexpr uint32_t kBlockExtra = 36;
    // Largest formatted output accepted (bytes).
    static constexpr size_t kMaxFormat = 4u * 1024u * 1024u;

    RcString() = default;
    RcString(const char* text, int length = 0);
    explicit RcString(int value);
    RcString(const RcString& other);
    RcString(RcString&& other) noexcept;
    ~RcString();

    RcString& operator=(const RcString& other);
    RcString& operator=(RcString&& other) noexcept;
    RcString& operator=(const char* text);

    bool isEmpty() const { return !block_ || block_->length == 0; }
    const char* c_str() const;
    int length() const { return block_ ? static_cast<int>(block_->length) : 0; }

    // Detaches and returns the writable characters (null when the string has no block).
    char* buffer();
    // Sets the length to the first NUL after characters were written through buffer().
    void syncLength();
    // Null string: new block for `capacity` characters with the given growth step (tenths;
    // 0 grows exactly, 10 doubles). Existing block: only the step changes.
    void reserve(int capacity, int step);
    // With a growth step the (private) block is kept at length 0; else the string goes null.
    void clear();
    void setLength(int n);

    RcString& operator+=(const RcString& other);
    RcString& operator+=(const char* text) { return append(text); }
    RcString& append(const char* text, int length = 0);
    RcString& insert(const char* text, int length, int position);

    int find(const char* text) const;
    int findLastOf(const char* set) const;
    RcString substr(int start, int count = 0) const;
    RcString upper() const;
    RcString trim() const;

    // printf-style. Return the new length, or -1 when the output cannot be made
    // (over kMaxFormat); the text is then left as it was.
    int format(const char* fmt, ...) CV_PRINTF_FORMAT(2, 3);
    int vformat(const char* fmt, va_list args) CV_PRINTF_FORMAT(2, 0);
    int appendFormat(const char* fmt, ...) CV_PRINTF_FORMAT(2, 3);
    int appendVFormat(const char* fmt, va_list args) CV_PRINTF_FORMAT(2, 0);

    // Replaces the text with the file's bytes; false only when it cannot be opened.
    bool readFile(const char* path);

    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator==(const RcString& other) const { return *this == other.c_str(); }
    bool operator!=(const RcString& other) const { return !(*this == other.c_str()); }
    RcString operator+(const RcString& other) const;
    RcString operator+(const char* text) const;

    // Introspection for tests and diagnostics.
    uint32_t blockSize() const { return block_ ? block_->size : 0; }
    uint32_t refCount() const { return block_ ? block_->refs.load() : 0; }
    uint32_t growthStep() const { return block_ ? block_->step : 0; }
    const void* blockId() const { return block_; }

private:
    struct Block {
        uint32_t size;                 // bytes of the whole block as allocated
        uint32_t length;               // characters in use
        std::atomic<uint32_t> refs;    // handles sharing the block
        uint32_t step;                 // growth step in tenths
        char chars[1];                 // length + 1 bytes, NUL-terminated
    };
    static constexpr uint32_t kHeader = offsetof(Block, chars);

    static Block* newBlock(uint32_t bytes, uint32_t step);
    static void release(Block* b);
    bool pointsInside(const char* p) const;
    void detach();
    void growFor(uint32_t n);           // private block: room for n characters
    void adopt(Block* b);               // release own, take b
    void assignBytes(const char* text, uint32_t n);
    int formatInto(bool appendMode, const char* fmt, va_list args) CV_PRINTF_FORMAT(3, 0);

    Block* block_ = nullptr;
};

// Formatting core shared by RcString and other fixed-buffer writers: measures the output
// of fmt/args. Returns the length, or -1 when it exceeds `limit` bytes.
int measureFormat(const char* fmt, va_list args, size_t limit = RcString::kMaxFormat)
    CV_PRINTF_FORMAT(1, 0);
// Formats into buf[size]; accepts only 0 <= result < size, always NUL-terminates (when
// size > 0). Returns the length written, or -1 when it did not fit.
int boundedFormat(char* buf, size_t size, const char* fmt, va_list args) CV_PRINTF_FORMAT(3, 0);
int boundedPrintf(char* buf, size_t size, const char* fmt, ...) CV_PRINTF_FORMAT(3, 4);
