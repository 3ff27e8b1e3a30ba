// VpnProtocolHandler: a channel handler of a tunnel (control, packets, streams). The tunnel
// calls every operation on its own thread.
#pragma once

#include <windows.h>

#include "vpn/tunnel/TunnelFrame.h"

class VpnTunel;

class VpnProtocolHandler {
public:
    virtual ~VpnProtocolHandler() = default;
    // Its wait handle fired.
    virtual void onEvent(VpnTunel& tunnel) {}
    // A frame of its channel; the handler takes the block.
    virtual void onFrame(VpnTunel& tunnel, tunnel::FramePtr frame) {}
    virtual void onTunnelUp(VpnTunel& tunnel) {}
    // Once per registration, in reverse order of registration; a handler frees itself
    // here.
    virtual void onTunnelDown(VpnTunel& tunnel) {}
    // An event for the tunnel's wait set, or null.
    virtual HANDLE waitHandle() { return nullptr; }
};
