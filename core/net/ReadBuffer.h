// The read-ahead buffer of a socket: bytes received but not yet consumed, with push-back
// and line reading. The byte source is abstract so the rules hold for any transport.
#pragma once

#include <cstddef>

// Where a ReadBuffer refills from: returns the byte count, 0 at end of stream, or a
// negative value on error (the transport keeps its own error code).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int readSome(char* buffer, int length) = 0;
};

class ReadBuffer {
public:
    static constexpr int kCapacity = 3000;

    // Start of the waiting bytes (the buffer's beginning except right after a
    // readBuffered() that handed out bytes in place).
    char* data() { return bytes_ + start_; }
    const char* data() const { return bytes_ + start_; }
    int count() const { return count_; }
    bool hasPending() const { return count_ != 0; }
    void clear() { start_ = 0; count_ = 0; }

    // Puts `length` bytes back in front of the waiting ones. -1 (and nothing changed)
    // when they do not fit in the buffer, else 0.
    int unread(const void* data, int length);

    // Hands out up to `length` waiting bytes, refilling once from `source` when none
    // wait (a refill result below 1 is returned unchanged). When `buffer` is the read
    // buffer itself (data() or its beginning) the bytes are handed out in place and stay
    // valid until the next operation on this buffer.
    int readBuffered(char* buffer, int length, ByteSource& source);

    // One line into buffer[size], through the line feed or size-1 bytes, NUL-terminated.
    // size below 2: -1. Returns the bytes stored; when the first refill fails, its result
    // (0 at end of stream); when a later refill fails, what was gathered.
    int readLine(char* buffer, int size, ByteSource& source);

    // Refill from the source when empty; returns the source's result (or count when
    // bytes were already waiting).
    int fill(ByteSource& source);

private:
    void toFront();
    bool isInside(const char* p) const { return p >= bytes_ && p < bytes_ + kCapacity; }

    char bytes_[kCapacity];
    int start_ = 0;   // offset of the first waiting byte
    int count_ = 0;   // waiting bytes
};
