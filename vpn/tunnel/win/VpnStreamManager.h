// TCP streams through the tunnel. VpnStreamManager handles channels 0x2000 (stream
// control) and 0x3000 (stream data) on the tunnel's thread; VpnStream is one carried TCP
// connection with its own thread between its local socket and the tunnel. The side that
// intercepts a connection opens the stream; the other connects to the destination on
// behalf of the connection's source and relays.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/service/IntrusiveList.h"
#include "core/sys/win/Handles.h"
#include "vpn/tunnel/StreamFrame.h"
#include "vpn/tunnel/win/VpnProtocolHandler.h"
#include "vpn/tunnel/win/VpnTunel.h"

class AbSocket;
class Flowshim;

class VpnStream {
public:
    enum State { kOpen = 0, kLocalDone = 2, kPeerDone = 3, kFinished = 4 };
    static constexpr DWORD kCloseDelayMs = 10000;
    // Bytes read from the local socket in one call (cut into frames of 1500).
    static constexpr int kReadBlock = 16 * tunnel::kMaxStreamPayload;

    // `socket` (owned) is the intercepted connection on the opening side, null on the
    // connecting side.
    VpnStream(VpnTunel& tunnel, Flowshim* capture, std::unique_ptr<AbSocket> socket, const tunnel::StreamControl& open);
    ~VpnStream();
    VpnStream(const VpnStream&) = delete;
    VpnStream& operator=(const VpnStream&) = delete;

    // Starts the stream's thread; false when it could not be started.
    bool start();
    // Asks the thread to end and waits for it.
    void stopAndJoin();
    void join();
    // Inbound frame (tunnel's thread): data and ops 3, 4 behind the rest, ops 5, 6, 7
    // ahead of it; other ops are dropped.
    void deliver(tunnel::FramePtr frame);
    uint16_t id() const { return open_.id; }
    bool valid() const;

    // Tests: the delay before a finished stream asks to be retired; starts that fail as
    // if no thread could be made.
    static void setCloseDelayForTests(DWORD milliseconds);
    static void failStartsForTests(bool fail);

    // Links in the manager's list (touched on the tunnel's thread only).
    ListLinks<VpnStream> managerLinks;

private:
    void run();
    bool readStep();
    bool writeStep();
    void queueControl(uint16_t op, tunnel::ProducerWaiter* waiter);
    const char* typeName() const { return tunnel_.typeName(); }

    VpnTunel& tunnel_;
    Flowshim* const capture_;
    std::unique_ptr<AbSocket> socket_;
    tunnel::StreamControl open_;
    std::atomic<bool> stop_{false};
    int state_ = kOpen;
    std::thread thread_;

    std::mutex inboundLock_;   // guards inbound_
    tunnel::FrameQueue inbound_;
    tunnel::FramePtr writing_;  // inbound frame being written to the socket
    int written_ = 0;

    EventWaiter waiter_;
    UniqueHandle wake_;         // auto-reset
    UniqueHandle socketEvent_;  // auto-reset
};

class VpnStreamManager : public VpnProtocolHandler {
public:
    // Registers itself for 0x3000 with its wait handle, then for 0x2000 without.
    VpnStreamManager(Flowshim* capture, VpnTunel& tunnel);

    HANDLE waitHandle() override;
    void onEvent(VpnTunel& tunnel) override;
    void onFrame(VpnTunel& tunnel, tunnel::FramePtr frame) override;
    // The first call notes it; the second retires every stream and frees the manager.
    void onTunnelDown(VpnTunel& tunnel) override;

    int streamCount() const;

private:
    ~VpnStreamManager() override = default;
    VpnStream* find(uint16_t id) const;
    void onControl(VpnTunel& tunnel, tunnel::FramePtr frame);

    Flowshim* const capture_;
    IntrusiveList<VpnStream, &VpnStream::managerLinks> streams_;
    bool firstDown_ = false;
};
