// The tunnel's frame: a 4-byte header (a reserved word, then a word holding the channel in
// its top four bits and the frame length, header included, in its low twelve) and a body
// owned by the channel. Every frame sent or received lives in one FrameBlock; queues link
// blocks through their own links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/containers/IntrusiveList.h"

namespace tunnel {

constexpr int kHeaderSize = 4;
// Longest frame a block holds (the length field could say 4095).
constexpr int kMaxFrameLength = 1600;

constexpr uint16_t kChannelMask = 0xF000;
constexpr uint16_t kLengthMask = 0x0FFF;

enum Channel : uint16_t {
    kChannelControl = 0x0000,
    kChannelPacket = 0x1000,
    kChannelStreamControl = 0x2000,
    kChannelStreamData = 0x3000,
};

// Little-endian access to the frame bytes.
inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FrameBlock {
    ListLinks<FrameBlock> links;
    // Header and body; one byte beyond the longest frame so that a reader can end a
    // full-length text body with a NUL.
    uint8_t bytes[kMaxFrameLength + 1] = {};
    // Never written to the socket: handed to the channel's handler on the tunnel's thread.
    bool localDelivery = false;

    uint16_t word() const { return readU16(bytes + 2); }
    uint16_t channel() const { return word() & kChannelMask; }
    int length() const { return word() & kLengthMask; }
    uint8_t* body() { return bytes + kHeaderSize; }
    const uint8_t* body() const { return bytes + kHeaderSize; }
    void setHeader(uint16_t channel, int length) {
        writeU16(bytes, 0);
        writeU16(bytes + 2, static_cast<uint16_t>((channel & kChannelMask) | (length & kLengthMask)));
    }
};

using FramePtr = std::unique_ptr<FrameBlock>;

inline FramePtr newFrame() { return FramePtr(new FrameBlock()); }

// A FIFO of frame blocks linked through their own links; it owns what it holds.
class FrameQueue {
public:
    FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;
    ~FrameQueue() { clear(); }

    bool empty() const { return blocks_.empty(); }
    const FrameBlock* head() const { return blocks_.head(); }
    int count() const { return blocks_.count(); }
    void pushBack(FramePtr frame);
    void pushFront(FramePtr frame);
    FramePtr popFront();
    void clear();

private:
    IntrusiveList<FrameBlock, &FrameBlock::links> blocks_;
};

}  // namespace tunnel
