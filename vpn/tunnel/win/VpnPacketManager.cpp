#include "vpn/tunnel/win/VpnPacketManager.h"

#include "capture/win/Flowshim.h"
#include "core/log/Log.h"
#include "core/service/win/Service.h"
#include "vpn/tunnel/win/VpnTunel.h"

using namespace tunnel;

namespace {

LogChannel* channelOf(VpnTunel& t) { return t.owner() ? &t.owner()->log() : nullptr; }

}  // namespace

VpnPacketManager::VpnPacketManager(Flowshim* capture, VpnTunel& tunnel) : capture_(capture) {
    if (!tunnel.registerHandler(kChannelPacket, this, true))
        writeLog(channelOf(tunnel), kLogError, "%s: canal de pacotes não registrado no tunel", tunnel.ownerTypeName());
}

HANDLE VpnPacketManager::waitHandle() { return capture_ ? capture_->packetEvent() : nullptr; }

void VpnPacketManager::onEvent(VpnTunel& tunnel) {
    if (!capture_) return;
    FramePtr f = newFrame();
    const int n = capture_->receivePacket(f->body(), kMaxPacket);
    if (n == 0) return;
    if (n < 0) {
        writeLog(channelOf(tunnel), kLogError, "%s: %s", tunnel.ownerTypeName(), capture_->errorText().c_str());
        // The event may stay signalled while reads fail: leave it aside for a moment.
        tunnel.pauseHandlerEvent(this, kReadFailurePauseMs);
        return;
    }
    if (n > kMaxPacket) {
        writeLog(channelOf(tunnel), kLogError, "%s: pacote de %d bytes recusado", tunnel.ownerTypeName(), n);
        return;
    }
    f->setHeader(kChannelPacket, n + kHeaderSize);
    tunnel.send(std::move(f), nullptr);
}

void VpnPacketManager::onFrame(VpnTunel& tunnel, FramePtr frame) {
    const int n = frame->length() - kHeaderSize;
    if (!capture_) return;
    if (n > kMaxPacket) {
        writeLog(channelOf(tunnel), kLogError, "%s: pacote de %d bytes recusado", tunnel.ownerTypeName(), n);
        return;
    }
    if (!capture_->sendPacket(frame->body(), n))
        writeLog(channelOf(tunnel), kLogError, "%s: %s", tunnel.ownerTypeName(), capture_->errorText().c_str());
}
