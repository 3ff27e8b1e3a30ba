/*
 * Three counters describe the area: received_ bytes at the front, and a leftover run at
 * leftoverOffset_ kept after an in-place decrypt. Each call that needs free space or appends first
 * moves the leftover to the front. That is the moment in-place plaintext from the last decrypt is
 * overwritten.
 */
#include "core/tls/TlsReceiveArea.h"

#include <cstring>

void TlsReceiveArea::leftoverToFront() {
    if (leftoverCount_ <= 0) return;
    std::memmove(bytes_, bytes_ + leftoverOffset_, size_t(leftoverCount_));
    received_ = leftoverCount_;
    leftoverOffset_ = 0;
    leftoverCount_ = 0;
}

int TlsReceiveArea::recordSpace(char** pointer) {
    leftoverToFront();
    *pointer = bytes_ + received_;
    // With received_ at 19000, a record gets 744 bytes of room and a handshake 1000; past 19744
    // received, a record gets 0.
    int room = kRecordSpace - received_;
    return room > 0 ? room : 0;
}

int TlsReceiveArea::handshakeSpace(char** pointer) {
    leftoverToFront();
    *pointer = bytes_ + received_;
    return kSize - received_;
}

int TlsReceiveArea::addReceived(int length) {
    if (length <= 0) return 0;
    int room = kSize - received_;
    if (length > room) length = room;
    received_ += length;
    return length;
}

int TlsReceiveArea::append(const char* data, int length) {
    if (!data || length <= 0) return 0;
    leftoverToFront();
    int room = kSize - received_;
    if (length > room) length = room;
    std::memmove(bytes_ + received_, data, size_t(length));
    received_ += length;
    return length;
}

void TlsReceiveArea::keepLast(int count) {
    if (count <= 0) {
        received_ = 0;
        return;
    }
    if (count > received_) count = received_;
    std::memmove(bytes_, bytes_ + received_ - count, size_t(count));
    received_ = count;
}

void TlsReceiveArea::leftoverFromLast(int count) {
    if (count > received_) count = received_;
    if (count > 0) {
        // For example, received_ 1500 and count 300 leave the leftover at offset 1200 with 300
        // bytes; the next leftoverToFront makes those 300 the received bytes.
        leftoverOffset_ = received_ - count;
        leftoverCount_ = count;
    } else {
        leftoverOffset_ = 0;
        leftoverCount_ = 0;
    }
    received_ = 0;
}

void TlsReceiveArea::clear() {
    received_ = 0;
    leftoverOffset_ = 0;
    leftoverCount_ = 0;
}
