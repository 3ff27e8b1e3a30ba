#include "vpn/tunnel/SendQueue.h"

namespace tunnel {

bool SendQueue::send(FramePtr frame, ProducerWaiter* waiter) {
    std::unique_lock<std::mutex> guard(lock_);
    if (waiter && waiter->cancelled_) return false;   // the frame is dropped
    if (waiter && !ended_ && (!blocked_.empty() || queued_ > kHighMark)) {
        waiter->frame_ = frame.release();
        blocked_.append(waiter);
        guard.unlock();
        waiter->wait();
        return false;  // the releasing thread queued the frame
    }
    queued_ += frame->length();
    frames_.pushBack(std::move(frame));
    return frames_.count() == 1;
}

FramePtr SendQueue::take() {
    std::lock_guard<std::mutex> guard(lock_);
    FramePtr f = frames_.popFront();
    if (!f) return nullptr;
    queued_ -= f->length();
    if (!blocked_.empty() && queued_ < kLowMark)
        while (!blocked_.empty() && queued_ < kHighMark) releaseHead();
    return f;
}

void SendQueue::releaseAll() {
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    while (!blocked_.empty()) releaseHead();
}

void SendQueue::cancel(ProducerWaiter* waiter) {
    std::lock_guard<std::mutex> guard(lock_);
    waiter->cancelled_ = true;
    if (!blocked_.remove(waiter)) return;   // not waiting: its next send finds the mark
    FramePtr dropped(waiter->frame_);
    waiter->frame_ = nullptr;
    waiter->signal();
}

void SendQueue::releaseHead() {
    ProducerWaiter* w = blocked_.popFront();
    FramePtr frame(w->frame_);
    w->frame_ = nullptr;
    queued_ += frame->length();
    frames_.pushBack(std::move(frame));
    w->signal();
}

int SendQueue::queuedBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queued_;
}

int SendQueue::blockedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocked_.count();
}

bool SendQueue::empty() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.empty();
}

}  // namespace tunnel
