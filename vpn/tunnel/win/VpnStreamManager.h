// TCP streams through the tunnel. VpnStreamManager handles channels 0x2000 (stream
// control) and 0x3000 (stream data) on the tunnel's thread; VpnStream is one carried TCP
// connection with its own thread between its local socket and the tunnel. The side that
// intercepts a connection opens the stream; the other connects to the destination on
// behalf of the connection's source and relays.
//
// A stream is a connection ("TCP_VPN") of the service that owns the tunnel, in the session
// of its source address; its thread is a connection thread. The manager lists only streams
// whose thread started; it waits for a stream's thread before it destroys the stream.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/containers/IntrusiveList.h"
#include "core/net/win/Connection.h"
#include "core/sys/win/Handles.h"
#include "vpn/tunnel/StreamFrame.h"
#include "vpn/tunnel/win/VpnProtocolHandler.h"
#include "vpn/tunnel/win/VpnTunel.h"

class AbSocket;
class Flowshim;

class VpnStream : public Connection {
public:
    enum State { kOpen = 0, kLocalDone = 2, kPeerDone = 3, kFinished = 4 };
    static constexpr DWORD kCloseDelayMs = 10000;
    // The stream's bound: payload bytes it holds for its local program. Beyond it a stream
    // whose program has taken nothing for the idle time is aborted; one whose program
    // keeps taking stops holding the tunnel's reading and waits under the tunnel's budget
    // alone (VpnStreamManager::kTunnelInboundBudget).
    static constexpr int kInboundLimit = 16 * 1024 * 1024;
    // Time without a byte taken by the program (its socket accepting nothing), counted
    // while data waits for it, after which the program is held to have stopped taking.
    static constexpr DWORD kIdleMs = 30000;
    // Between the hold mark and the bound the stream holds the tunnel's reading while its
    // local program keeps taking data (something written within the progress time), down
    // to the resume mark; a hold whose program takes nothing for the progress time is let
    // go (the tunnel reads on) until the program takes again. That ends a hold only: it
    // aborts nothing.
    static constexpr int kHoldMark = 2 * 1024 * 1024;
    static constexpr int kHoldToResume = 4;
    static constexpr int kResumeMark = kHoldMark / kHoldToResume;
    static constexpr DWORD kProgressMs = 1000;
    // The send buffer of the program's socket on the side that intercepted its connection:
    // small, so that what the socket accepts is close to what the program has taken (the
    // progress above). A connection made to a destination keeps the system's own.
    static constexpr int kLocalSendBuffer = 64 * 1024;
    // Bytes read from the local socket in one call (cut into frames of 1500), and reads
    // made one after the other while each fills the block.
    static constexpr int kReadBlock = 43 * tunnel::kMaxStreamPayload;
    static constexpr int kReadsPerEvent = 8;
    // Inbound payload handed to the local socket in one call at most.
    static constexpr int kWriteBatch = 64 * 1024;

    // `socket` (owned) is the intercepted connection on the opening side, null on the
    // connecting side. With a session, the stream joins its connection list when it
    // starts.
    // `tunnelInbound`, when given, counts the inbound payload of every stream of the tunnel
    // (it outlives the stream).
    VpnStream(VpnTunel& tunnel, Flowshim* capture, std::unique_ptr<AbSocket> socket, const tunnel::StreamControl& open,
              Session* session = nullptr, std::atomic<int64_t>* tunnelInbound = nullptr);
    VpnStream(const VpnStream&) = delete;
    VpnStream& operator=(const VpnStream&) = delete;

    // --- as a connection ---
    RcString typeName() const override { return RcString("TCP_VPN"); }
    // The tunnel's user name.
    RcString userName() const override;
    // Aborts the stream on its own thread (STREAM_ABORT to the peer, the local socket
    // closed): DEL_CONNECTION and LOGOFF_IP end streams this way.
    void close() override;
    // The far end of the carried connection: its destination for a stream this side
    // opened, else its source; the local address is the other end.
    SocketEndpoint remoteAddress() const override;
    SocketEndpoint localAddress() const override;

    // Asks the thread to end and waits for it.
    void stopAndJoin();
    // Waits for the thread (none started: returns at once).
    void join();
    // Inbound frame (tunnel's thread): data and ops 3, 4 behind the rest, ops 5, 6, 7
    // ahead of it; other ops are dropped.
    void deliver(tunnel::FramePtr frame);
    uint16_t id() const { return open_.id; }
    bool valid() const;
    // Payload bytes waiting for the local program (any thread).
    int inboundBytes();
    // Data waits for the local program, which has taken none of it for the idle time (any
    // thread).
    bool programIdle();
    // Drops everything waiting for the local program and aborts the stream (tunnel's
    // thread): the tunnel's inbound budget is spent.
    void abortForBudget(int64_t budget);

    // Tests: the delay before a finished stream asks to be retired, the inbound bound, the
    // hold mark (the resume mark follows it, a quarter of it) and the idle time.
    static void setCloseDelayForTests(DWORD milliseconds);
    static void setInboundLimitForTests(int bytes);
    static void setHoldMarkForTests(int bytes);
    static void setIdleTimeForTests(DWORD milliseconds);

    // Links in the manager's list (touched on the tunnel's thread only).
    ListLinks<VpnStream> managerLinks;

protected:
    ~VpnStream() override = default;

private:
    void run() override;
    // This side opened the stream (the id's top bit is the tunnel's server flag).
    bool openedHere() const;
    bool readStep();
    bool writeStep();
    // Inbound frames or payload in hand wait for the local socket.
    bool inboundWaiting();
    // An abort of the peer's (or ops 6 and 7) heads the FIFO: it is taken even while the
    // local socket cannot be written.
    bool overtakingControlWaiting();
    // Gives the tunnel's reading back when this stream holds it (with the lock held: true
    // when the caller must call the tunnel's releaseReading once the lock is left).
    bool dropHoldLocked();
    // Under the inbound lock: the program has taken nothing for the idle time while data
    // waited for it.
    bool idleLocked(ULONGLONG now) const;
    void queueControl(uint16_t op, tunnel::ProducerWaiter* waiter);
    // Any thread: the stream's thread aborts it at its next wake.
    void requestAbort();
    // The stream is past its bound and its program idle (its waiting data already
    // dropped): the line, then the abort.
    void abortPastBound();
    // Any thread: the stream queues nothing more of its program's data, and its thread,
    // if blocked queueing (the tunnel's send queue full), goes on at once.
    void endQueueing();
    // Under the inbound lock: drops the frames waiting for the local socket and refuses the
    // peer's data from then on; true when the caller must release the tunnel's reading.
    bool discardInboundLocked();
    // Sets the inbound count, keeping the tunnel's count in step (inbound lock held).
    void setInboundLocked(int bytes);
    // Closes the local socket with a reset (linger on, time 0), so that its program learns
    // that the connection was cut short rather than ended.
    void resetLocal();
    const char* ownerTypeName() const { return tunnel_.ownerTypeName(); }

    VpnTunel& tunnel_;
    Flowshim* const capture_;
    std::unique_ptr<AbSocket> socket_;
    tunnel::StreamControl open_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> queueingEnded_{false};   // see endQueueing()
    // Set by the stream's thread before it looks at its FIFO for the last time and waits;
    // deliver() signals the wake event when it finds it set.
    std::atomic<bool> asleep_{false};
    int state_ = kOpen;
    bool localEnded_ = false;   // the local socket's end of data (or failure) was read
    bool aborted_ = false;      // the stream ends by an abort: the local socket is reset

    std::mutex inboundLock_;   // guards inbound_, inboundBytes_ and overflowed_
    tunnel::FrameQueue inbound_;
    int inboundBytes_ = 0;     // payload bytes of the data frames in inbound_
    std::atomic<int64_t>* const tunnelInbound_;
    bool overflowed_ = false;  // above the bound: the peer's data is dropped from then on
    bool holding_ = false;     // the tunnel's reading is held for this stream
    ULONGLONG holdSince_ = 0;  // tick the hold began
    bool stalled_ = false;     // the local program took nothing for the progress time
    // Tick of the last bytes the local socket took, or of the first data that came when
    // nothing was waiting for the program (its idle time counts from the later).
    ULONGLONG lastTaken_ = 0;
    bool drained_ = true;      // nothing waited for the program when the stream's thread last looked
    std::unique_ptr<char[]> readBlock_;
    bool readFull_ = false;    // the last read filled the block
    // Inbound payload taken from the FIFO and not yet written to the socket.
    std::vector<char> pending_;
    size_t pendingAt_ = 0;

    EventWaiter waiter_;
    UniqueHandle wake_;         // auto-reset
    UniqueHandle socketEvent_;  // auto-reset
};

class VpnStreamManager : public VpnProtocolHandler {
public:
    // Streams of one tunnel; a STREAM_OPEN of the peer beyond them is refused
    // (STREAM_CONNECT_FAILED), so that a server cannot take every connection thread.
    static constexpr int kMaxStreams = 256;
    // Payload bytes all streams of one tunnel hold for their local programs, checked on
    // every data frame; past it a stream whose program has taken nothing for the idle time
    // is aborted (the one holding the most of those), else the stream holding the most.
    static constexpr int64_t kTunnelInboundBudget = 64 * 1024 * 1024;

    // Registers itself for 0x3000 with its wait handle, then for 0x2000 without.
    VpnStreamManager(Flowshim* capture, VpnTunel& tunnel);

    HANDLE waitHandle() override;
    void onEvent(VpnTunel& tunnel) override;
    void onFrame(VpnTunel& tunnel, tunnel::FramePtr frame) override;
    // The first call notes it; the second retires every stream and frees the manager.
    void onTunnelDown(VpnTunel& tunnel) override;

    int streamCount() const;
    // Tests: the stream limit and the tunnel's inbound budget.
    static void setStreamLimitForTests(int streams);
    static void setTunnelInboundBudgetForTests(int64_t bytes);

private:
    ~VpnStreamManager() override = default;
    VpnStream* find(uint16_t id) const;
    void onControl(VpnTunel& tunnel, tunnel::FramePtr frame);
    // Starts a new stream's thread and lists the stream; one that cannot start now (no
    // events, its session at the per-address limit, no thread) is logged and ended: false.
    bool launch(VpnTunel& tunnel, VpnStream* stream);
    // The peer's STREAM_OPEN for `id` cannot be followed here: its program hears so.
    void refuseOpen(VpnTunel& tunnel, uint16_t id);
    // Past the inbound budget: aborts an idle program's stream, else the fullest.
    void enforceInboundBudget(VpnTunel& tunnel);

    Flowshim* const capture_;
    IntrusiveList<VpnStream, &VpnStream::managerLinks> streams_;
    bool firstDown_ = false;
    std::atomic<int64_t> inbound_{0};   // payload waiting in all streams' inbound FIFOs
};
