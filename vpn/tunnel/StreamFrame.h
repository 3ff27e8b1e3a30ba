// Stream frames: the 20-byte stream control frame of channel 0x2000 and the data frame of
// channel 0x3000 (stream id, then 1 to 1500 bytes of TCP payload); and the process-wide
// stream id counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/records/StateCodes.h"
#include "vpn/tunnel/TunnelFrame.h"

namespace tunnel {

constexpr int kStreamControlLength = 20;
constexpr uint16_t kStreamControlWord = 0x2014;
constexpr int kStreamDataHeader = kHeaderSize + 2;
constexpr int kMaxStreamPayload = 1500;

struct StreamControl {
    uint16_t id = 0;
    uint16_t op = 0;
    uint32_t source = 0;       // network order (open only)
    uint32_t destination = 0;  // network order (open only)
    uint16_t sourcePort = 0;   // host order here; network order on the wire
    uint16_t destinationPort = 0;
};

FramePtr makeStreamControl(const StreamControl& c);
// The local close request: channel 0x2000 with a length field of 0, delivered on the
// tunnel's thread and never sent.
FramePtr makeLocalStreamClose(uint16_t id);
// False unless the frame is exactly 20 bytes (a local close is accepted with length 0
// only when it carries the local-delivery flag).
bool readStreamControl(const FrameBlock& frame, StreamControl& c);
// The stream id of a data frame; false for a frame shorter than the id.
bool readStreamDataId(const FrameBlock& frame, uint16_t& id);

// The next stream id: the counter moves on by one (wrapping above 0x7FFF to 0) and ids
// for which `inUse` says true are skipped; the server end adds 0x8000. Safe from any
// thread. After 32768 ids all in use, the last one tried is returned.
uint16_t nextStreamId(bool serverEnd, const std::function<bool(uint16_t)>& inUse);
// Tests: the counter's value.
void setStreamIdCounter(uint16_t value);

}  // namespace tunnel
