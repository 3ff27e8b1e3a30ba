// The tunnel's byte stream: cut into frames by FrameReader, fed in pieces of every size and
// through its write-in-place path, compared with the frames the stream holds; then each
// frame through the reader of its channel. Control records and stream control frames read
// back as they are written again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/records/SmallRecords.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"
#include "vpn/records/VpnRecords.h"
#include "vpn/tunnel/ControlFrame.h"
#include "vpn/tunnel/FrameReader.h"
#include "vpn/tunnel/StreamFrame.h"

using namespace tunnel;

namespace {

// What the stream holds: its whole frames, whether a length field breaks it, and the bytes
// of a frame still incomplete at its end.
struct Expected {
    std::vector<std::string> frames;
    bool broken = false;
    int pending = 0;
};

Expected framesOf(const uint8_t* data, size_t size) {
    Expected e;
    size_t at = 0;
    while (size - at >= size_t(kHeaderSize)) {
        const int length = readU16(data + at + 2) & kLengthMask;
        if (length < kHeaderSize || length > kMaxFrameLength) {
            e.broken = true;
            return e;
        }
        if (size - at < size_t(length)) break;
        e.frames.push_back(fuzz::bytesOf(data + at, size_t(length)));
        at += size_t(length);
    }
    e.pending = int(size - at);
    return e;
}

struct Collected {
    std::vector<FramePtr> frames;
    bool broken = false;
};

void compare(const Expected& e, const Collected& c, const FrameReader& reader) {
    FUZZ_CHECK(c.broken == e.broken);
    FUZZ_CHECK(reader.broken() == e.broken);
    FUZZ_CHECK(c.frames.size() == e.frames.size());
    for (size_t i = 0; i < e.frames.size(); ++i) {
        FUZZ_CHECK(size_t(c.frames[i]->length()) == e.frames[i].size());
        FUZZ_CHECK(std::memcmp(c.frames[i]->bytes, e.frames[i].data(), e.frames[i].size()) == 0);
    }
    if (!e.broken) FUZZ_CHECK(reader.pending() == e.pending);
}

// A record of the control frame's kind read from it: written again into a control frame,
// it reads back into the same text.
template <class R>
void checkControlRecord(const ControlView& view) {
    R record;
    if (!parseControlRecord(view, record)) return;
    FramePtr again = makeControlFrame(view.code, view.kind, record);
    if (!again) {   // a record whose text does not fit a block
        FUZZ_CHECK(int(fuzz::textOf(record).size()) > kMaxControlText);
        return;
    }
    ControlView back;
    FUZZ_CHECK(readControl(*again, back));
    FUZZ_CHECK(back.code == view.code && back.kind == view.kind);
    R reread;
    FUZZ_CHECK(parseControlRecord(back, reread));
    FUZZ_CHECK(fuzz::textOf(reread) == fuzz::textOf(record));
}

void readControlFrame(FrameBlock& frame) {
    ControlView view;
    if (!readControl(frame, view)) {
        FUZZ_CHECK(frame.length() < kControlHeaderSize);
        return;
    }
    FUZZ_CHECK(view.textLength <= size_t(frame.length() - kControlHeaderSize));
    FUZZ_CHECK(std::strlen(view.text) == view.textLength);
    switch (view.kind) {
    case kKindLogin: checkControlRecord<LoginParams>(view); break;
    case kKindStringParam: checkControlRecord<StringParam>(view); break;
    case kKindIpConfig: checkControlRecord<VpnIpConfig>(view); break;
    case kKindNetwork: checkControlRecord<NetworkAndMask>(view); break;
    default: break;
    }
    // The answer to a frame the peer cannot take carries as much of it as fits.
    FramePtr report = makeErrorReport(PKT_CTL_BAD_PAYLOAD, frame);
    ControlView r;
    FUZZ_CHECK(readControl(*report, r));
    FUZZ_CHECK(r.code == PKT_CTL_BAD_PAYLOAD && r.kind == kKindErrorReport);
    const int copied = report->length() - kControlHeaderSize;
    FUZZ_CHECK(copied == std::min(frame.length(), kMaxFrameLength - kControlHeaderSize));
    FUZZ_CHECK(std::memcmp(report->body() + 8, frame.bytes, size_t(copied)) == 0);
}

void readStreamControlFrame(const FrameBlock& frame) {
    StreamControl c;
    if (!readStreamControl(frame, c)) {
        FUZZ_CHECK(frame.length() != kStreamControlLength);
        return;
    }
    FramePtr again = makeStreamControl(c);
    FUZZ_CHECK(again->length() == kStreamControlLength);
    FUZZ_CHECK(std::memcmp(again->body(), frame.body(), kStreamControlLength - kHeaderSize) == 0);
}

void readFrame(FrameBlock& frame) {
    switch (frame.channel()) {
    case kChannelControl: readControlFrame(frame); break;
    case kChannelStreamControl: readStreamControlFrame(frame); break;
    case kChannelStreamData: {
        uint16_t id = 0;
        const bool has = readStreamDataId(frame, id);
        FUZZ_CHECK(has == (frame.length() >= kStreamDataHeader));
        if (has) FUZZ_CHECK(id == readU16(frame.body()));
        break;
    }
    default: break;   // packets travel on unread
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Expected expected = framesOf(data, size);
    fuzz::Choices choose(data, size);

    // Pieces of every size through feed().
    FrameReader fed;
    Collected byFeed;
    auto keepFed = [&](FramePtr f) { byFeed.frames.push_back(std::move(f)); };
    for (size_t at = 0; at < size && !byFeed.broken;) {
        const size_t n = choose.pieceSize(size - at);
        byFeed.broken = fed.feed(data + at, n, keepFed) == FrameReader::Status::kBadLength;
        at += n;
    }
    compare(expected, byFeed, fed);

    // The same stream written straight into the blocks.
    FrameReader inPlace;
    Collected byCommit;
    auto keepCommitted = [&](FramePtr f) { byCommit.frames.push_back(std::move(f)); };
    for (size_t at = 0; at < size && !byCommit.broken;) {
        const size_t missing = inPlace.missing();
        FUZZ_CHECK(missing > 0);
        uint8_t* into = inPlace.writePosition();
        FUZZ_CHECK(into != nullptr);
        size_t n = choose.pieceSize(size - at);
        if (n > missing) n = missing;
        std::memcpy(into, data + at, n);
        byCommit.broken = inPlace.commit(n, keepCommitted) == FrameReader::Status::kBadLength;
        at += n;
    }
    compare(expected, byCommit, inPlace);

    for (FramePtr& frame : byFeed.frames) readFrame(*frame);
    return 0;
}
