// FrameReader: turns the plain-text byte stream of a tunnel back into frames. Bytes come
// in pieces of any size (a frame may be split anywhere, several frames may share a
// piece); every complete frame is handed on in its own block, in order. A length field
// below the header's 4 bytes or above a block's 1600 bytes is a broken stream: the reader
// stops and reports it, and nothing is read or written past the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vpn/tunnel/TunnelFrame.h"

namespace tunnel {

class FrameReader {
public:
    enum class Status { kOk, kBadLength };
    using Sink = std::function<void(FramePtr)>;

    // Feeds a piece; complete frames go to `sink`. After kBadLength the reader stays
    // broken and takes nothing more.
    Status feed(const uint8_t* data, size_t size, const Sink& sink);

    // For a source that writes straight into the block: how many bytes are still missing
    // of the header or of the frame, where they go, and how many arrived.
    size_t missing();
    uint8_t* writePosition();
    Status commit(size_t count, const Sink& sink);

    bool broken() const { return broken_; }
    // Bytes of the frame in progress (0 between frames).
    int pending() const { return frame_ ? received_ : 0; }

private:
    Status afterCopy(const Sink& sink);

    FramePtr frame_;
    int received_ = 0;
    bool broken_ = false;
};

}  // namespace tunnel
