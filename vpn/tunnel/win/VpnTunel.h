// VpnTunel: one TLS tunnel over one TCP socket, at either end. It multiplexes the four
// frame channels: channel handlers register with it, it reassembles incoming frames and
// hands each to the handler of its channel, and it sends what handlers queue, with flow
// control towards producers that may block. Handshake, I/O loop and tear-down run on the
// thread that calls run(); other threads only call send() and stop().
//
// The tunnel is a connection of its owning service ("SSL_TUNNEL", listed with the service's
// connections and in its session); the client runs it on the service's own thread rather
// than on a connection thread, and lists it (joinService()) once it is set up. It ends
// through destroy() (see TunnelDestroyer).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/containers/IntrusiveList.h"
#include "core/net/win/Connection.h"
#include "core/records/StateCodes.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"
#include "core/tls/TlsInbound.h"
#include "vpn/tunnel/FrameReader.h"
#include "vpn/tunnel/SendQueue.h"
#include "vpn/tunnel/win/TunnelTls.h"
#include "vpn/tunnel/win/VpnProtocolHandler.h"

class AbSocket;
class Service;

// A producer's waiter on an auto-reset event of its own.
class EventWaiter : public tunnel::ProducerWaiter {
public:
    EventWaiter() : event_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    bool valid() const { return event_.valid(); }
    void signal() override { ::SetEvent(event_.get()); }
    void wait() override { ::WaitForSingleObject(event_.get(), INFINITE); }

private:
    UniqueHandle event_;
};

class VpnTunel : public Connection {
public:
    static constexpr int kMaxRegistrations = 10;
    static constexpr int kMaxHandlerEvents = 6;
    static constexpr DWORD kKeepAliveMs = 240000;
    // Encrypted records handed to the socket in one call at most.
    static constexpr size_t kSendBatch = 65536;
    // Calls of a handler's onEvent for one wake at most, while each call queues a frame.
    static constexpr int kEventCallsPerWake = 64;

    // `owner` names the log lines and receives them; the tunnel owns the socket. With a
    // session, the tunnel joins its connection list in joinService().
    VpnTunel(Service* owner, std::unique_ptr<AbSocket> socket, Session* session = nullptr);
    VpnTunel(const VpnTunel&) = delete;
    VpnTunel& operator=(const VpnTunel&) = delete;

    // --- as a connection ---
    RcString typeName() const override { return RcString("SSL_TUNNEL"); }
    RcString userName() const override;
    SocketEndpoint remoteAddress() const override;
    SocketEndpoint localAddress() const override;
    bool traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const override;
    // Shuts the socket down for sending; the tunnel then ends on its peer's close.
    void close() override;

    // False when the events could not be made (the tunnel cannot run).
    bool valid() const { return wake_.valid() && socketEvent_.valid(); }

    void setServer(bool server) { server_ = server; }
    bool isServer() const { return server_; }
    void setServerName(const RcString& name) { serverName_ = name; }
    void setUserName(const RcString& name);
    void setTlsContext(std::shared_ptr<tunnel::TunnelTlsContext> context) { context_ = std::move(context); }
    // The owner's connection-state and local-address words (either may be null).
    void setStateWords(std::atomic<int32_t>* connState, std::atomic<uint32_t>* localAddress) {
        connState_ = connState;
        localAddress_ = localAddress;
    }
    void setConnState(ConnState state);
    void setLocalAddress(uint32_t address);

    // Registers a handler for a channel; with `withEvent` its wait handle joins the wait
    // set. False beyond 10 registrations or 6 handler events.
    bool registerHandler(uint16_t channel, VpnProtocolHandler* handler, bool withEvent);
    // Queues a frame; with a waiter the caller may block (flow control).
    void send(tunnel::FramePtr frame, tunnel::ProducerWaiter* waiter);
    // Any thread: a producer whose frames are no longer wanted goes on at once if it is
    // blocked in send(), and its frames are dropped from then on (SendQueue::cancel).
    void cancelWaits(tunnel::ProducerWaiter* waiter) { queue_.cancel(waiter); }
    // Leaves the handler's event out of the wait set for a while (a handler whose event
    // stays signalled while its reads fail backs off instead of spinning). Tunnel thread.
    void pauseHandlerEvent(VpnProtocolHandler* handler, DWORD milliseconds);
    // Ends the tunnel soon; any thread.
    void stop();
    // A stream whose local program takes its data more slowly than the tunnel reads holds
    // the tunnel's reading (the peer's sending then slows to the local program's pace)
    // until it releases it. Hold on the tunnel's thread; release from any thread. Holds
    // stop the reading for kReadHoldLimitMs in a row at most: then the tunnel reads on
    // whatever the holds say (every other stream and the packets go on, and the holding
    // stream's data waits under its own bounds) for kReadOnMs, or until it has read
    // kReadOnBytes from the socket, whichever comes first, and so on.
    // While a stream holds, the tunnel thus reads at most kReadOnBytes per kReadHoldLimitMs
    // (about 1 MB/s): a program that takes its data steadily at that pace or faster keeps
    // its waiting data near the hold mark and receives a download of any length, where
    // reading on for the whole kReadOnMs drains megabytes of the peer's backlog into the
    // slow stream at each turn and soon reaches the stream's bound. A packet waits behind
    // the stream data ahead of it on the connection, at most about one hold when that fits
    // in one turn of reading on.
    static constexpr DWORD kReadHoldLimitMs = 1000;
    static constexpr DWORD kReadOnMs = 250;
    static constexpr int64_t kReadOnBytes = 1024 * 1024;
    void holdReading() { readHolds_.fetch_add(1); }
    void releaseReading();
    bool stopping() const { return stop_.load(); }
    // Handshake, I/O loop, tear-down; returns when the tunnel has ended.
    void run() override;

    // The peer addresses of the process's tunnels whose run() is under way (each listed
    // from the start of its run to its end), either end; none repeated, 0 left out.
    static std::vector<uint32_t> livePeerAddresses();

    bool tlsReached() const { return tlsReached_; }
    Service* owner() const { return owner_; }
    // The owning service's type name, which the tunnel's log lines carry.
    const char* ownerTypeName() const;
    AbSocket& socket() { return *socket_; }
    // Text of the peer's address ("a.b.c.d").
    RcString peerText() const;
    int queuedBytes() const { return queue_.queuedBytes(); }
    // Producers waiting for room in the send queue.
    int blockedProducers() const { return queue_.blockedCount(); }

    // Frames that go out together may share one TLS record of at most this many plain
    // bytes (0: one record per frame, the tunnel's own way; a limit below the longest
    // frame counts as the longest frame). The frame stream the peer reads is the same
    // either way, and a frame that cannot be encrypted ends the tunnel either way.
    void setSharedRecordLimit(int bytes) { sharedRecordLimit_ = bytes > 0 ? std::max(bytes, tunnel::kMaxFrameLength) : 0; }

    // Tests: the keep-alive interval; a call on the tunnel's thread each time it is about
    // to look at its queue for the last time before it waits.
    static void setKeepAliveIntervalForTests(DWORD milliseconds);
    static void setIdleHookForTests(void (*hook)(VpnTunel&));

protected:
    ~VpnTunel() override;

private:
    struct Registration {
        uint16_t channel;
        VpnProtocolHandler* handler;
    };
    struct HandlerEvent {
        HANDLE event;
        VpnProtocolHandler* handler;
        ULONGLONG resumeAt;   // left out of the wait set until this tick
    };

    void ioLoop();
    bool receive();
    bool sendStep();
    // Encrypts `length` plain bytes as one record behind the records already waiting.
    bool encryptRecord(const char* data, int length);
    // Encrypts the frames gathered in plain_ as one record and empties plain_; false when
    // the record cannot be made (the tunnel then ends).
    [[nodiscard]] bool encryptShared();
    void dispatch(tunnel::FramePtr frame);
    // Reading is held now (tunnel's thread): a hold is asked for, and the reads deferred in a
    // row have not yet waited for the limit.
    bool readingHeld(ULONGLONG now);
    // The handler event at `index` fired.
    void handlerEvent(int index);

    friend struct LiveTunnels;
    ListLinks<VpnTunel> liveLinks_;   // in the process's list of running tunnels
    uint32_t livePeer_ = 0;           // the peer's address while listed

    Service* const owner_;
    std::unique_ptr<AbSocket> socket_;
    std::shared_ptr<tunnel::TunnelTlsContext> context_;
    std::unique_ptr<tunnel::TunnelTlsHandler> tls_;
    std::atomic<bool> stop_{false};
    // Set by the tunnel's thread before it looks at the queue for the last time and waits;
    // a producer that finds it set signals the wake event.
    std::atomic<bool> asleep_{false};
    std::atomic<int> readHolds_{0};
    bool readDeferred_ = false;   // the socket's read event came while reading was held
    ULONGLONG heldSince_ = 0;     // tick of the first read deferred in a row
    ULONGLONG readOnUntil_ = 0;   // holds are not obeyed before this tick
    int64_t readOnBytes_ = 0;     // bytes read from the socket since the last reading on began
    bool server_ = true;
    bool tlsReached_ = false;
    RcString serverName_;
    mutable std::mutex nameLock_;   // guards userName_
    RcString userName_;
    std::atomic<int32_t>* connState_ = nullptr;
    std::atomic<uint32_t>* localAddress_ = nullptr;

    tunnel::FrameReader reader_;
    bool readerFailed_ = false;
    bool encryptFailed_ = false;   // a record could not be encrypted: the tunnel ends
    TlsInbound inbound_;    // encrypted input read ahead in blocks
    tunnel::SendQueue queue_;
    std::string out_;       // encrypted records not yet taken by the socket
    size_t outPos_ = 0;
    int sharedRecordLimit_ = 0;
    std::string plain_;     // frames waiting to share a record

    UniqueHandle wake_;         // auto-reset
    UniqueHandle socketEvent_;  // manual-reset
    HandlerEvent events_[kMaxHandlerEvents] = {};
    int eventCount_ = 0;
    Registration registrations_[kMaxRegistrations] = {};
    int registrationCount_ = 0;
};

// Ends a tunnel the way every connection ends (for std::unique_ptr).
struct TunnelDestroyer {
    void operator()(VpnTunel* tunnel) const { tunnel->destroy(); }
};
using TunnelPtr = std::unique_ptr<VpnTunel, TunnelDestroyer>;
