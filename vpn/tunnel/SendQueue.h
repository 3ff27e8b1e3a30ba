// SendQueue: the tunnel's queue of frames to send, with flow control towards producers.
// The queued bytes are the sum of the frames' length fields. A producer that brings its
// waiter blocks while the queue holds more than 32000 bytes, or while others are already
// blocked; blocked producers are released in arrival order once the queue drops below
// 8000 bytes, as long as the estimate of what they will add stays below 32000: the
// releasing thread appends each released producer's frame for it, so their frames keep
// the order in which the producers came, whatever order their threads wake in. The
// tunnel's thread takes frames from the head; at the tunnel's end every blocked producer
// is released and nothing blocks any more. A producer whose frames are no longer wanted
// (an aborted stream) is cancelled: it goes on at once and what it brings is dropped.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/containers/IntrusiveList.h"
#include "vpn/tunnel/TunnelFrame.h"

namespace tunnel {

// One blocked producer. The producer owns it; wait() returns after signal(), even when
// signal() came first.
class ProducerWaiter {
public:
    virtual ~ProducerWaiter() = default;
    virtual void signal() = 0;
    virtual void wait() = 0;

private:
    friend class SendQueue;
    ListLinks<ProducerWaiter> links_;
    FrameBlock* frame_ = nullptr;   // the frame it waits to queue (owned meanwhile)
    bool cancelled_ = false;        // its frames are dropped (under the queue's lock)
};

class SendQueue {
public:
    static constexpr int kHighMark = 32000;
    static constexpr int kLowMark = 8000;

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Queues a frame; with a waiter this may block (see above), and with a cancelled one
    // the frame is dropped. True when the frame became the head of the queue (the sender
    // wakes the tunnel's thread then).
    bool send(FramePtr frame, ProducerWaiter* waiter);
    // Takes the head frame and releases blocked producers as the marks say; null when
    // the queue is empty.
    FramePtr take();
    // Ends all blocking: every blocked producer is released, later ones do not wait.
    void releaseAll();
    // Any thread: `waiter` goes on at once when it is blocked, its frame dropped, and
    // every later send with it drops its frame instead of waiting or queueing. For good:
    // a waiter once cancelled stays so.
    void cancel(ProducerWaiter* waiter);

    int queuedBytes() const;
    int blockedCount() const;
    bool empty() const;

private:
    // Under the lock: appends a blocked producer's frame and wakes it.
    void releaseHead();

    mutable std::mutex lock_;   // guards everything below
    FrameQueue frames_;
    int queued_ = 0;
    IntrusiveList<ProducerWaiter, &ProducerWaiter::links_> blocked_;   // in arrival order
    bool ended_ = false;
};

}  // namespace tunnel
