#include "core/net/ReadBuffer.h"

#include <cstring>

void ReadBuffer::toFront() {
    if (start_ != 0) {
        if (count_ > 0) std::memmove(bytes_, bytes_ + start_, size_t(count_));
        start_ = 0;
    }
}

int ReadBuffer::unread(const void* data, int length) {
    if (length < 0 || !data) return -1;
    if (length == 0) return 0;
    if (length > kCapacity - count_) return -1;
    if (start_ >= length) {
        start_ -= length;
    } else {
        toFront();
        std::memmove(bytes_ + length, bytes_, size_t(count_));
    }
    std::memmove(bytes_ + start_, data, size_t(length));
    count_ += length;
    return 0;
}

int ReadBuffer::fill(ByteSource& source) {
    if (count_ > 0) return count_;
    start_ = 0;
    int r = source.readSome(bytes_, kCapacity);
    if (r > kCapacity) r = kCapacity;   // a source never hands back more than asked
    if (r > 0) count_ = r;
    return r;
}

int ReadBuffer::readBuffered(char* buffer, int length, ByteSource& source) {
    if (!buffer || length < 0) return -1;
    if (count_ == 0) {
        int r = fill(source);
        if (r < 1) return r;
    }
    int n = length < count_ ? length : count_;
    if (isInside(buffer)) {
        // The caller reads the buffer in place: the handed-out bytes must stay where
        // they are, so the rest is not moved over them; it simply starts after them.
        if (buffer == bytes_ && start_ != 0) toFront();
        if (buffer != bytes_ + start_) return -1;   // a pointer into the middle: refuse
    } else {
        std::memcpy(buffer, bytes_ + start_, size_t(n));
    }
    start_ += n;
    count_ -= n;
    if (count_ == 0) start_ = 0;
    else if (!isInside(buffer)) toFront();
    return n;
}

int ReadBuffer::readLine(char* buffer, int size, ByteSource& source) {
    if (!buffer || size < 2) return -1;
    if (isInside(buffer)) return -1;   // a line never goes into the read buffer itself
    int stored = 0;
    bool done = false;
    while (!done && stored < size - 1) {
        if (count_ == 0) {
            int r = fill(source);
            if (r < 1) {
                buffer[stored] = '\0';
                return stored == 0 ? r : stored;
            }
        }
        while (count_ > 0 && stored < size - 1) {
            char c = bytes_[start_++];
            --count_;
            buffer[stored++] = c;
            if (c == '\n') {
                done = true;
                break;
            }
        }
    }
    buffer[stored] = '\0';
    if (count_ == 0) start_ = 0;
    else toFront();
    return stored;
}
