// VpnPacketManager: carries whole IP packets (at most 1500 bytes) between the capture
// layer and the tunnel on channel 0x1000, in both directions, on the tunnel's thread.
#pragma once

#include "vpn/tunnel/win/VpnProtocolHandler.h"

class Flowshim;

class VpnPacketManager : public VpnProtocolHandler {
public:
    static constexpr int kMaxPacket = 1500;
    // Pause of the capture layer's event after a failed read.
    static constexpr DWORD kReadFailurePauseMs = 100;

    // Registers itself on the tunnel for channel 0x1000 with its wait handle; frees
    // itself when the tunnel goes down.
    VpnPacketManager(Flowshim* capture, VpnTunel& tunnel);

    HANDLE waitHandle() override;
    void onEvent(VpnTunel& tunnel) override;
    void onFrame(VpnTunel& tunnel, tunnel::FramePtr frame) override;
    void onTunnelDown(VpnTunel& tunnel) override { delete this; }

private:
    ~VpnPacketManager() override = default;

    Flowshim* const capture_;
};
