#include "vpn/tunnel/ControlFrame.h"

#include <algorithm>
#include <cstring>

#include "core/records/ParamLoader.h"
#include "core/records/StringSerializer.h"

namespace tunnel {

FramePtr makeControlFrame(uint32_t code) {
    FramePtr f = newFrame();
    f->setHeader(kChannelControl, kControlHeaderSize);
    writeU32(f->body(), code);
    writeU32(f->body() + 4, kKindNone);
    return f;
}

FramePtr makeControlFrame(uint32_t code, uint32_t kind, ParamLoader& record) {
    const RcString text = StringSerializer::toText(record);
    const int n = text.length();
    if (n < 0 || n > kMaxControlText) return nullptr;
    FramePtr f = newFrame();
    writeU32(f->body(), code);
    writeU32(f->body() + 4, kind);
    if (n > 0) std::memcpy(f->body() + 8, text.c_str(), static_cast<size_t>(n));
    f->body()[8 + n] = 0;
    f->setHeader(kChannelControl, kControlHeaderSize + n + 1);
    return f;
}

FramePtr makeErrorReport(uint32_t code, const FrameBlock& offending) {
    FramePtr f = newFrame();
    writeU32(f->body(), code);
    writeU32(f->body() + 4, kKindErrorReport);
    const int length = std::min(offending.length(), kMaxFrameLength - kControlHeaderSize);
    const int copied = std::max(length, 0);
    std::memcpy(f->body() + 8, offending.bytes, static_cast<size_t>(copied));
    f->setHeader(kChannelControl, kControlHeaderSize + copied);
    return f;
}

bool readControl(FrameBlock& frame, ControlView& view) {
    const int length = frame.length();
    if (length < kControlHeaderSize || length > kMaxFrameLength) return false;
    frame.bytes[length] = 0;
    view.code = readU32(frame.body());
    view.kind = readU32(frame.body() + 4);
    view.text = reinterpret_cast<const char*>(frame.body() + 8);
    view.textLength = std::strlen(view.text);
    return true;
}

bool parseControlRecord(const ControlView& view, ParamLoader& record) {
    if (!view.text || view.textLength == 0) return false;
    StringSerializer reader(view.text, view.textLength);
    return reader.load(record);
}

}  // namespace tunnel
