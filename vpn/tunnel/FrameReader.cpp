#include "vpn/tunnel/FrameReader.h"

#include <algorithm>
#include <cstring>

namespace tunnel {

size_t FrameReader::missing() {
    if (broken_) return 0;
    if (!frame_) {
        frame_ = newFrame();
        received_ = 0;
    }
    if (received_ < kHeaderSize) return static_cast<size_t>(kHeaderSize - received_);
    return static_cast<size_t>(frame_->length() - received_);
}

uint8_t* FrameReader::writePosition() {
    if (broken_ || !frame_) return nullptr;
    return frame_->bytes + received_;
}

FrameReader::Status FrameReader::afterCopy(const Sink& sink) {
    if (received_ < kHeaderSize) return Status::kOk;
    const int length = frame_->length();
    if (length < kHeaderSize || length > kMaxFrameLength) {
        broken_ = true;
        frame_.reset();
        received_ = 0;
        return Status::kBadLength;
    }
    if (received_ == length) {
        received_ = 0;
        sink(std::move(frame_));
    }
    return Status::kOk;
}

FrameReader::Status FrameReader::commit(size_t count, const Sink& sink) {
    if (broken_) return Status::kBadLength;
    if (!frame_ || count > missing()) {
        broken_ = true;
        return Status::kBadLength;
    }
    received_ += static_cast<int>(count);
    return afterCopy(sink);
}

FrameReader::Status FrameReader::feed(const uint8_t* data, size_t size, const Sink& sink) {
    if (broken_) return Status::kBadLength;
    while (size > 0) {
        const size_t want = missing();
        const size_t take = std::min(want, size);
        std::memcpy(frame_->bytes + received_, data, take);
        received_ += static_cast<int>(take);
        data += take;
        size -= take;
        if (afterCopy(sink) != Status::kOk) return Status::kBadLength;
    }
    return Status::kOk;
}

}  // namespace tunnel
