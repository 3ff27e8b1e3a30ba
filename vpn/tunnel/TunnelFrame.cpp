#include "vpn/tunnel/TunnelFrame.h"

namespace tunnel {

void FrameQueue::pushBack(FramePtr frame) { blocks_.append(frame.release()); }

void FrameQueue::pushFront(FramePtr frame) { blocks_.pushFront(frame.release()); }

FramePtr FrameQueue::popFront() { return FramePtr(blocks_.popFront()); }

void FrameQueue::clear() {
    while (FramePtr f = popFront()) {
    }
}

}  // namespace tunnel
