#include "vpn/tunnel/TunnelFrame.h"

namespace tunnel {

void FrameQueue::pushBack(FramePtr frame) {
    FrameBlock* f = frame.release();
    f->next = nullptr;
    f->prev = tail_;
    if (tail_)
        tail_->next = f;
    else
        head_ = f;
    tail_ = f;
    ++count_;
}

void FrameQueue::pushFront(FramePtr frame) {
    FrameBlock* f = frame.release();
    f->prev = nullptr;
    f->next = head_;
    if (head_)
        head_->prev = f;
    else
        tail_ = f;
    head_ = f;
    ++count_;
}

FramePtr FrameQueue::popFront() {
    FrameBlock* f = head_;
    if (!f) return nullptr;
    head_ = f->next;
    if (head_)
        head_->prev = nullptr;
    else
        tail_ = nullptr;
    f->next = f->prev = nullptr;
    --count_;
    return FramePtr(f);
}

void FrameQueue::clear() {
    while (FramePtr f = popFront()) {
    }
}

}  // namespace tunnel
