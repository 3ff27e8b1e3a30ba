// Control frames (channel 0x0000): a code, the kind of what follows, then a record in the
// record text with its NUL, an offending frame (error reports), or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/RcString.h"
#include "vpn/tunnel/TunnelFrame.h"

class ParamLoader;

namespace tunnel {

enum ControlCode : uint32_t {
    PKT_CTL_KEEPALIVE = 4,
    PKT_CTL_UNKNOWN = 20,
    PKT_CTL_BAD_PAYLOAD = 21,
    PKT_CTL_LOGIN = 101,
    PKT_CTL_LOGIN_OK = 102,
    PKT_CTL_LOGIN_DENIED = 103,
    PKT_CTL_IPCFG_REQ = 200,
    PKT_CTL_IPCFG_RESP = 201,
    PKT_CTL_ADD_NET = 202,
    PKT_CTL_DEL_NET = 203,
    PKT_CTL_CLOSE = 0x80000002u,
};

enum ControlKind : uint32_t {
    kKindNone = 0,
    kKindErrorReport = 1,
    kKindStringParam = 2,
    kKindLogin = 3,
    kKindIpConfig = 4,
    kKindNetwork = 5,
};

// Code and kind come first; a frame without a record is 12 bytes.
constexpr int kControlHeaderSize = kHeaderSize + 8;
// Longest record text that fits a block with its NUL.
constexpr int kMaxControlText = kMaxFrameLength - kControlHeaderSize - 1;

// A frame with no record: length 12, kind 0.
FramePtr makeControlFrame(uint32_t code);
// A frame with the record's text (with its tag) and its NUL: length 13 + text length.
// Null when the text does not fit a block.
FramePtr makeControlFrame(uint32_t code, uint32_t kind, ParamLoader& record);
// An error report: code 20 or 21, kind 1, then as much of the offending frame as fits.
FramePtr makeErrorReport(uint32_t code, const FrameBlock& offending);

// A received control frame as the dispatcher reads it.
struct ControlView {
    uint32_t code = 0;
    uint32_t kind = 0;
    const char* text = nullptr;  // body from offset 8, NUL-terminated inside the block
    size_t textLength = 0;       // bytes up to the end of the frame (or its first NUL)
};

// False for a frame under 12 bytes (no code and kind). Puts a NUL after the frame's
// last byte, which the block has room for even behind a 1600-byte frame.
bool readControl(FrameBlock& frame, ControlView& view);
// Parses the record that follows code and kind; false when there is none or it does
// not parse.
bool parseControlRecord(const ControlView& view, ParamLoader& record);

}  // namespace tunnel
