#include "vpn/tunnel/StreamFrame.h"

namespace tunnel {

namespace {

std::atomic<uint32_t> g_streamCounter{0};

uint16_t toNet16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

FramePtr makeStreamControl(const StreamControl& c) {
    FramePtr f = newFrame();
    f->setHeader(kChannelStreamControl, kStreamControlLength);
    uint8_t* b = f->body();
    writeU16(b, c.id);
    writeU16(b + 2, c.op);
    // Addresses are already in network order: their bytes go out as they are in memory.
    writeU32(b + 4, c.source);
    writeU32(b + 8, c.destination);
    writeU16(b + 12, toNet16(c.sourcePort));
    writeU16(b + 14, toNet16(c.destinationPort));
    return f;
}

FramePtr makeLocalStreamClose(uint16_t id) {
    StreamControl c;
    c.id = id;
    c.op = STREAM_CLOSE;
    FramePtr f = makeStreamControl(c);
    f->setHeader(kChannelStreamControl, 0);
    f->localDelivery = true;
    return f;
}

bool readStreamControl(const FrameBlock& frame, StreamControl& c) {
    const bool localClose = frame.localDelivery && frame.length() == 0;
    if (frame.length() != kStreamControlLength && !localClose) return false;
    const uint8_t* b = frame.body();
    c.id = readU16(b);
    c.op = readU16(b + 2);
    c.source = readU32(b + 4);
    c.destination = readU32(b + 8);
    c.sourcePort = toNet16(readU16(b + 12));
    c.destinationPort = toNet16(readU16(b + 14));
    return true;
}

bool readStreamDataId(const FrameBlock& frame, uint16_t& id) {
    if (frame.length() < kStreamDataHeader) return false;
    id = readU16(frame.body());
    return true;
}

uint16_t nextStreamId(bool serverEnd, const std::function<bool(uint16_t)>& inUse) {
    uint16_t id = 0;
    for (int tries = 0; tries < 0x8000; ++tries) {
        uint32_t old = g_streamCounter.load();
        uint32_t next;
        do {
            next = old + 1 > 0x7FFF ? 0 : old + 1;
        } while (!g_streamCounter.compare_exchange_weak(old, next));
        id = static_cast<uint16_t>(next | (serverEnd ? 0x8000 : 0));
        if (!inUse || !inUse(id)) break;
    }
    return id;
}

void setStreamIdCounter(uint16_t value) { g_streamCounter.store(value & 0x7FFF); }

}  // namespace tunnel
