#include "vpn/tunnel/win/VpnStreamManager.h"
#include <algorithm>
#include <cstring>

#include "capture/win/Flowshim.h"
#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/net/win/SessionTable.h"
#include "core/service/win/Service.h"
#include "vpn/tunnel/StreamDestination.h"

using namespace tunnel;

namespace {

std::atomic<DWORD> g_closeDelayMs{VpnStream::kCloseDelayMs};
std::atomic<int> g_inboundLimit{VpnStream::kInboundLimit};
std::atomic<int> g_holdMark{VpnStream::kHoldMark};
std::atomic<DWORD> g_idleMs{VpnStream::kIdleMs};
std::atomic<int> g_streamLimit{VpnStreamManager::kMaxStreams};
std::atomic<int64_t> g_tunnelInboundBudget{VpnStreamManager::kTunnelInboundBudget};

LogChannel* channelOf(VpnTunel& t) { return t.owner() ? &t.owner()->log() : nullptr; }

// Ops that go ahead of pending data (ABORT, 6, 7).
bool overtakes(const FrameBlock& frame) {
    StreamControl c;
    return readStreamControl(frame, c) && (c.op == STREAM_ABORT || c.op == STREAM_PEER_DONE_6 || c.op == STREAM_PEER_DONE_7);
}

}  // namespace

void VpnStream::setCloseDelayForTests(DWORD milliseconds) { g_closeDelayMs.store(milliseconds); }
void VpnStream::setInboundLimitForTests(int bytes) { g_inboundLimit.store(bytes); }
void VpnStream::setHoldMarkForTests(int bytes) { g_holdMark.store(bytes); }
void VpnStream::setIdleTimeForTests(DWORD milliseconds) { g_idleMs.store(milliseconds); }
void VpnStreamManager::setStreamLimitForTests(int streams) { g_streamLimit.store(streams); }
void VpnStreamManager::setTunnelInboundBudgetForTests(int64_t bytes) { g_tunnelInboundBudget.store(bytes); }

// --- stream -----------------------------------------------------------------------------

VpnStream::VpnStream(VpnTunel& tunnel, Flowshim* capture, std::unique_ptr<AbSocket> socket, const StreamControl& open,
                     Session* session, std::atomic<int64_t>* tunnelInbound)
    : Connection(tunnel.owner(), nullptr, session),
      tunnel_(tunnel),
      capture_(capture),
      socket_(std::move(socket)),
      open_(open),
      tunnelInbound_(tunnelInbound),
      wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      socketEvent_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    // The manager retires the stream once its thread has ended.
    destroyAfterRun_ = false;
}

bool VpnStream::valid() const { return waiter_.valid() && wake_.valid() && socketEvent_.valid(); }

RcString VpnStream::userName() const { return tunnel_.userName(); }

bool VpnStream::openedHere() const { return ((open_.id & 0x8000) != 0) == tunnel_.isServer(); }

SocketEndpoint VpnStream::remoteAddress() const {
    SocketEndpoint e;
    e.address = openedHere() ? open_.destination : open_.source;
    e.port = openedHere() ? open_.destinationPort : open_.sourcePort;
    return e;
}

SocketEndpoint VpnStream::localAddress() const {
    SocketEndpoint e;
    e.address = openedHere() ? open_.source : open_.destination;
    e.port = openedHere() ? open_.sourcePort : open_.destinationPort;
    return e;
}

void VpnStream::join() {
    if (!waitForThread(INFINITE))
        writeLog(channelOf(tunnel_), kLogError, "%s: stream_id %d: espera do thread falhou: %lu", ownerTypeName(),
                 int(open_.id), ::GetLastError());
}

void VpnStream::close() { requestAbort(); }

void VpnStream::requestAbort() {
    abort_.store(true);
    endQueueing();
    ::SetEvent(wake_.get());
}

void VpnStream::endQueueing() {
    queueingEnded_.store(true);
    tunnel_.cancelWaits(&waiter_);
}

void VpnStream::stopAndJoin() {
    stop_.store(true);
    ::SetEvent(wake_.get());
    join();
}

void VpnStream::deliver(FramePtr frame) {
    bool head = false;
    bool overflow = false;
    bool peerAbort = false;
    {
        std::lock_guard<std::mutex> g(inboundLock_);
        if (frame->channel() == kChannelStreamData) {
            if (overflowed_) return;   // the stream is being aborted
            const int payload = frame->length() - kStreamDataHeader;
            const ULONGLONG now = ::GetTickCount64();
            if (drained_) {
                // The program's idle time counts from the first data it is given.
                drained_ = false;
                lastTaken_ = std::max(lastTaken_, now);
            }
            const int bound = g_inboundLimit.load();
            if (inboundBytes_ + payload > bound && idleLocked(now)) {
                overflow = true;
                if (discardInboundLocked()) tunnel_.releaseReading();   // this thread's own count: no wait
            } else {
                const bool crossing = inboundBytes_ <= bound && inboundBytes_ + payload > bound;
                setInboundLocked(inboundBytes_ + payload);
                inbound_.pushBack(std::move(frame));
                head = inbound_.count() == 1;
                if (inboundBytes_ > bound) {
                    // Its program keeps taking: the stream waits under the tunnel's budget,
                    // without holding the tunnel's reading for it any more. The thread must
                    // learn of it: it watches the program's idle time from now on.
                    head = head || crossing;
                    if (dropHoldLocked()) tunnel_.releaseReading();   // this thread's own count: no wait
                } else if (!holding_ && !stalled_ && inboundBytes_ > g_holdMark.load()) {
                    holding_ = true;
                    holdSince_ = now;   // the progress time counts from the hold at the earliest
                    head = true;   // the thread must learn of it: it watches the program's progress
                    tunnel_.holdReading();
                }
            }
        } else {
            StreamControl c;
            if (!readStreamControl(*frame, c)) return;
            switch (c.op) {
            case STREAM_CONNECT_FAILED:
            case STREAM_EOF:
                inbound_.pushBack(std::move(frame));
                head = inbound_.count() == 1;
                break;
            case STREAM_ABORT:
            case STREAM_PEER_DONE_6:
            case STREAM_PEER_DONE_7:
                peerAbort = c.op == STREAM_ABORT;
                inbound_.pushFront(std::move(frame));
                head = true;
                break;
            default:
                return;
            }
        }
    }
    if (overflow) {
        abortPastBound();
        return;
    }
    // The peer wants nothing more of this stream: a thread blocked queueing the program's
    // data goes on to take the abort.
    if (peerAbort) endQueueing();
    // The stream's thread looks at its FIFO before it sleeps: only a thread that may be
    // asleep needs the event.
    if (head && asleep_.exchange(false)) ::SetEvent(wake_.get());
}

void VpnStream::abortPastBound() {
    writeLog(channelOf(tunnel_), kLogWarning, "%s: stream_id %d: mais de %d bytes aguardando o programa local; stream abortado",
             ownerTypeName(), int(open_.id), g_inboundLimit.load());
    requestAbort();
}

void VpnStream::setInboundLocked(int bytes) {
    if (tunnelInbound_) tunnelInbound_->fetch_add(int64_t(bytes) - inboundBytes_);
    inboundBytes_ = bytes;
}

bool VpnStream::discardInboundLocked() {
    inbound_.clear();
    setInboundLocked(0);
    overflowed_ = true;
    return dropHoldLocked();
}

int VpnStream::inboundBytes() {
    std::lock_guard<std::mutex> g(inboundLock_);
    return inboundBytes_;
}

void VpnStream::abortForBudget(int64_t budget) {
    int dropped;
    bool release;
    {
        std::lock_guard<std::mutex> g(inboundLock_);
        dropped = inboundBytes_;
        release = discardInboundLocked();
    }
    if (release) tunnel_.releaseReading();
    writeLog(channelOf(tunnel_), kLogWarning,
             "%s: stream_id %d: mais de %lld bytes aguardando programas locais no tunel; stream com %d bytes "
             "aguardando abortado",
             ownerTypeName(), int(open_.id), static_cast<long long>(budget), dropped);
    requestAbort();
}

void VpnStream::resetLocal() {
    if (!socket_ || !socket_->handle()) return;
    const linger hard{1, 0};
    if (::setsockopt(socket_->handle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard) != 0)
        writeLog(channelOf(tunnel_), kLogWarning, "%s: stream_id %d: SO_LINGER falhou: %d", ownerTypeName(),
                 int(open_.id), ::WSAGetLastError());
    if (socket_->close(false) != 0)
        writeLog(channelOf(tunnel_), kLogWarning, "%s: stream_id %d: closesocket falhou: %d", ownerTypeName(),
                 int(open_.id), ::WSAGetLastError());
    socket_.reset();
}

void VpnStream::queueControl(uint16_t op, ProducerWaiter* waiter) {
    StreamControl c;
    c.id = open_.id;
    c.op = op;
    tunnel_.send(makeStreamControl(c), waiter);
}

void VpnStream::run() {
    LogChannel* log = channelOf(tunnel_);
    if (socket_) {
        StreamControl c = open_;
        c.op = STREAM_OPEN;
        tunnel_.send(makeStreamControl(c), nullptr);
        writeLog(log, kLogInfo, "%s: stream_id %d, Conexao para %s:%d", ownerTypeName(), int(open_.id),
                 ipToString(open_.destination).c_str(), int(open_.destinationPort));
    } else {
        SOCKET s = capture_ ? capture_->connectReverseNat(open_.source, open_.sourcePort, open_.destination,
                                                          open_.destinationPort)
                            : INVALID_SOCKET;
        if (s != INVALID_SOCKET && s != 0) {
            socket_ = std::make_unique<AbSocket>(SOCK_STREAM, s);
            writeLog(log, kLogInfo, "%s: stream_id %d, Conectado a %s:%d", ownerTypeName(), int(open_.id),
                     ipToString(open_.destination).c_str(), int(open_.destinationPort));
        } else {
            writeLog(log, kLogWarning, "%s: Não foi possível abrir conexão para %s:%d", ownerTypeName(),
                     ipToString(open_.destination).c_str(), int(open_.destinationPort));
            queueControl(STREAM_CONNECT_FAILED, nullptr);
            state_ = kFinished;
        }
    }
    if (socket_ && state_ != kFinished) {
        if (::WSAEventSelect(socket_->handle(), socketEvent_.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            writeLog(log, kLogError, "%s: stream_id %d: WSAEventSelect falhou: %d", ownerTypeName(), int(open_.id),
                     ::WSAGetLastError());
            queueControl(STREAM_ABORT, nullptr);
            state_ = kFinished;
            aborted_ = true;
        }
        socket_->setFlags(AbSocket::kNonBlocking);
        // The small send buffer only towards the program whose connection this side took;
        // a connection made to a destination keeps the system's tuned buffer, else a
        // distant destination would get at most that much per round trip.
        const int sendBuffer = kLocalSendBuffer;
        if (state_ != kFinished && openedHere() && ::setsockopt(socket_->handle(), SOL_SOCKET, SO_SNDBUF,
                                                reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer) != 0)
            writeLog(log, kLogWarning, "%s: stream_id %d: SO_SNDBUF falhou: %d", ownerTypeName(), int(open_.id),
                     ::WSAGetLastError());
    }
    bool writable = true;
    bool socketFirst = true;
    while (state_ != kFinished) {
        // The socket event and the wake event, each ahead of the other in turns: a wait
        // gives the first signalled handle only, and neither direction may starve the other.
        HANDLE handles[2];
        const DWORD socketIndex = socketFirst ? 0 : 1;
        handles[socketIndex] = socketEvent_.get();
        handles[1 - socketIndex] = wake_.get();
        socketFirst = !socketFirst;
        // deliver() signals the wake event only while this says the thread may sleep; it is
        // set before the FIFO is looked at, so a frame delivered meanwhile is seen here or
        // signalled.
        asleep_.store(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Not writable, the stream still looks at an abort of the peer's (or ops 6 and 7):
        // it overtakes the data its program has not taken.
        const bool work = stop_.load() || abort_.load() || (writable ? inboundWaiting() : overtakingControlWaiting());
        // Holding, the thread looks at its program's progress every progress time; past the
        // bound, once the program's idle time has run out.
        bool holding;
        bool pastBound;
        DWORD timeout = INFINITE;
        {
            std::lock_guard<std::mutex> g(inboundLock_);
            holding = holding_;
            pastBound = !overflowed_ && inboundBytes_ > g_inboundLimit.load();
            if (holding) {
                timeout = kProgressMs;
            } else if (pastBound) {
                const ULONGLONG idleFor = drained_ ? 0 : ::GetTickCount64() - lastTaken_;
                timeout = idleFor >= g_idleMs.load() ? 0 : DWORD(g_idleMs.load() - idleFor);
            }
        }
        const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, work ? 0 : timeout);
        asleep_.store(false);
        if (r == WAIT_FAILED) {
            queueControl(STREAM_ABORT, nullptr);
            state_ = kFinished;
            aborted_ = true;
            break;
        }
        if (stop_.load()) {
            // The tunnel ends under a stream still carrying data: its program is told so.
            state_ = kFinished;
            aborted_ = true;
            break;
        }
        if (abort_.load()) {
            queueControl(STREAM_ABORT, nullptr);
            state_ = kFinished;
            aborted_ = true;
            break;
        }
        if (r == WAIT_OBJECT_0 + socketIndex) {
            WSANETWORKEVENTS events{};
            if (::WSAEnumNetworkEvents(socket_->handle(), nullptr, &events) != 0) {
                queueControl(STREAM_ABORT, nullptr);
                state_ = kFinished;
                aborted_ = true;
                break;
            }
            // A read that filled the block has, as a rule, left more behind: it is read on
            // at once, without a wait and an event read (server calls of their own) between.
            if (events.lNetworkEvents & FD_READ)
                for (int reads = 0; reads < kReadsPerEvent && state_ != kFinished && readStep() && readFull_; ++reads) {
                }
            if (events.lNetworkEvents & FD_WRITE) writable = true;
            if (events.lNetworkEvents & FD_CLOSE)
                for (int guard = 0; guard < 100000 && state_ != kFinished && readStep(); ++guard) {
                }
        }
        if (state_ != kFinished && (writable || overtakingControlWaiting())) writable = writeStep();
        if (holding) {
            // A local program that takes nothing is not waited for: the tunnel reads on.
            bool release = false;
            {
                std::lock_guard<std::mutex> g(inboundLock_);
                if (holding_ && ::GetTickCount64() - std::max(lastTaken_, holdSince_) >= kProgressMs) {
                    stalled_ = true;
                    release = dropHoldLocked();
                }
            }
            if (release) tunnel_.releaseReading();
        }
        if (pastBound && state_ != kFinished) {
            // Past the bound, a program that has taken nothing for the idle time is not
            // waited for, whether or not more data comes for it.
            bool idle = false;
            bool release = false;
            {
                std::lock_guard<std::mutex> g(inboundLock_);
                if (!overflowed_ && inboundBytes_ > g_inboundLimit.load() && idleLocked(::GetTickCount64())) {
                    idle = true;
                    release = discardInboundLocked();
                }
            }
            if (release) tunnel_.releaseReading();
            if (idle) abortPastBound();   // taken at the next turn
        }
    }
    // An abort of any kind reaches the local program as a reset, at once.
    if (aborted_) resetLocal();
    pending_.clear();
    pendingAt_ = 0;
    bool release;
    {
        std::lock_guard<std::mutex> g(inboundLock_);
        release = discardInboundLocked();   // nothing is held for the local socket any more
    }
    if (release) tunnel_.releaseReading();
    if (stop_.load()) return;
    // Let late frames of the peer drain, then have the tunnel's thread retire the stream.
    const ULONGLONG until = ::GetTickCount64() + g_closeDelayMs.load();
    for (ULONGLONG now = ::GetTickCount64(); now < until && !stop_.load(); now = ::GetTickCount64()) {
        asleep_.store(true);
        ::WaitForSingleObject(wake_.get(), DWORD(until - now));
        std::lock_guard<std::mutex> g(inboundLock_);
        inbound_.clear();
        setInboundLocked(0);
    }
    if (stop_.load()) return;
    tunnel_.send(makeLocalStreamClose(open_.id), nullptr);
}

bool VpnStream::idleLocked(ULONGLONG now) const { return !drained_ && now - lastTaken_ >= g_idleMs.load(); }

bool VpnStream::programIdle() {
    std::lock_guard<std::mutex> g(inboundLock_);
    return inboundBytes_ > 0 && idleLocked(::GetTickCount64());
}

bool VpnStream::dropHoldLocked() {
    if (!holding_) return false;
    holding_ = false;
    return true;
}

bool VpnStream::inboundWaiting() {
    std::lock_guard<std::mutex> g(inboundLock_);
    return !inbound_.empty() || pendingAt_ < pending_.size();
}

bool VpnStream::overtakingControlWaiting() {
    std::lock_guard<std::mutex> g(inboundLock_);
    const FrameBlock* head = inbound_.head();
    return head && head->channel() == kChannelStreamControl && overtakes(*head);
}

bool VpnStream::readStep() {
    // After the local end of data (or a failed read) nothing more is read: a second read
    // would find the end again and tell the peer twice. Nor after an abort: nothing more
    // is queued for the peer.
    if (localEnded_ || queueingEnded_.load()) return false;
    if (!readBlock_) readBlock_.reset(new char[kReadBlock]);
    char* const block = readBlock_.get();
    const int n = socket_->recv(block, kReadBlock, 0);
    readFull_ = n == kReadBlock;
    if (n > 0) {
        for (int at = 0; at < n && !queueingEnded_.load(); at += kMaxStreamPayload) {
            const int piece = std::min(kMaxStreamPayload, n - at);
            FramePtr f = newFrame();
            writeU16(f->body(), open_.id);
            std::memcpy(f->body() + 2, block + at, size_t(piece));
            f->setHeader(kChannelStreamData, piece + kStreamDataHeader);
            tunnel_.send(std::move(f), &waiter_);
        }
        return true;
    }
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return true;
    const bool failed = n < 0;
    localEnded_ = true;
    if (failed) {
        queueControl(STREAM_ABORT, nullptr);
        aborted_ = true;
    } else {
        queueControl(STREAM_EOF, &waiter_);
        // An abort of this side's that came meanwhile may have dropped the end from the
        // tunnel's queue: the abort goes to the peer after it all the same, even when the
        // peer's side has ended too, so the peer never waits for an end that is not coming.
        if (abort_.load()) {
            queueControl(STREAM_ABORT, nullptr);
            aborted_ = true;
            state_ = kFinished;
            return false;
        }
    }
    state_ = (state_ == kPeerDone || state_ == kFinished || failed) ? kFinished : kLocalDone;
    return false;
}

bool VpnStream::writeStep() {
    bool release = false;
    for (;;) {
        FramePtr control;
        {
            std::lock_guard<std::mutex> g(inboundLock_);
            const FrameBlock* head = inbound_.head();
            // An abort (or ops 6 and 7) overtakes the data still in hand as well.
            if (head && head->channel() == kChannelStreamControl && (pendingAt_ == pending_.size() || overtakes(*head))) {
                control = inbound_.popFront();
                pending_.clear();
                pendingAt_ = 0;
            } else if (pendingAt_ == pending_.size()) {
                // Every data frame queued, up to the batch, goes to the socket in one call.
                pending_.clear();
                pendingAt_ = 0;
                while ((head = inbound_.head()) && head->channel() == kChannelStreamData &&
                       pending_.size() < size_t(kWriteBatch)) {
                    FramePtr f = inbound_.popFront();
                    const int payload = f->length() - kStreamDataHeader;
                    setInboundLocked(inboundBytes_ - payload);
                    pending_.insert(pending_.end(), f->body() + 2, f->body() + 2 + payload);
                }
                release = inboundBytes_ < g_holdMark.load() / kHoldToResume && dropHoldLocked();
                if (pending_.empty()) drained_ = true;
                if (pending_.empty() && !release) return true;
            }
        }
        if (release) {
            tunnel_.releaseReading();
            release = false;
            if (pending_.empty() && !control) return true;
        }
        if (control) {
            StreamControl c;
            if (readStreamControl(*control, c)) {
                if (c.op == STREAM_EOF || c.op == STREAM_CONNECT_FAILED) socket_->shutdown(SD_SEND);
                if (c.op == STREAM_ABORT || c.op == STREAM_CONNECT_FAILED) state_ = kLocalDone;
                if (c.op == STREAM_ABORT) aborted_ = true;
                state_ = (state_ == kLocalDone || state_ == kFinished) ? kFinished : kPeerDone;
            }
            if (state_ == kFinished) return true;
            continue;
        }
        while (pendingAt_ < pending_.size()) {
            const int r = socket_->send(pending_.data() + pendingAt_, int(pending_.size() - pendingAt_), 0);
            if (r < 1) {
                if (r < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return false;
                queueControl(STREAM_ABORT, nullptr);
                state_ = kFinished;
                aborted_ = true;
                return false;
            }
            pendingAt_ += size_t(r);
            std::lock_guard<std::mutex> g(inboundLock_);
            lastTaken_ = ::GetTickCount64();
            stalled_ = false;
        }
    }
}

// --- manager ----------------------------------------------------------------------------

VpnStreamManager::VpnStreamManager(Flowshim* capture, VpnTunel& tunnel) : capture_(capture) {
    if (!tunnel.registerHandler(kChannelStreamData, this, true) ||
        !tunnel.registerHandler(kChannelStreamControl, this, false))
        writeLog(channelOf(tunnel), kLogError, "%s: canais de stream não registrados no tunel", tunnel.ownerTypeName());
}

HANDLE VpnStreamManager::waitHandle() { return capture_ ? capture_->acceptEvent() : nullptr; }

int VpnStreamManager::streamCount() const { return streams_.count(); }

VpnStream* VpnStreamManager::find(uint16_t id) const {
    for (VpnStream* s = streams_.head(); s; s = streams_.next(s))
        if (s->id() == id) return s;
    return nullptr;
}

void VpnStreamManager::onEvent(VpnTunel& tunnel) {
    if (!capture_) return;
    SOCKET socket = INVALID_SOCKET;
    StreamControl open;
    open.op = STREAM_OPEN;
    if (capture_->acceptIntercepted(&socket, &open.source, &open.sourcePort, &open.destination,
                                    &open.destinationPort) < 0) {
        const RcString text = capture_->errorText();
        if (text.length() > 0) writeLog(channelOf(tunnel), kLogError, "%s: %s", tunnel.ownerTypeName(), text.c_str());
        return;
    }
    auto local = std::make_unique<AbSocket>(SOCK_STREAM, socket);
    open.id = nextStreamId(tunnel.isServer(), [this](uint16_t id) { return find(id) != nullptr; });
    Session* session = findOrCreateSession(open.source, nullptr, true);
    if (!session) return;   // the intercepted socket is closed with `local`
    launch(tunnel, new VpnStream(tunnel, capture_, std::move(local), open, session, &inbound_));
    session->release(false);
}

bool VpnStreamManager::launch(VpnTunel& tunnel, VpnStream* stream) {
    const uint16_t id = stream->id();
    const Connection::StartResult r = stream->valid() ? stream->startUnlessQueued() : Connection::kWouldWait;
    if (r == Connection::kStarted) {
        streams_.append(stream);
        return true;
    }
    writeLog(channelOf(tunnel), kLogError, "%s: stream_id %d não pôde ser iniciado", tunnel.ownerTypeName(), int(id));
    if (r != Connection::kRefused) stream->destroy();   // a refused one is gone already
    return false;
}

void VpnStreamManager::refuseOpen(VpnTunel& tunnel, uint16_t id) {
    StreamControl c;
    c.id = id;
    c.op = STREAM_CONNECT_FAILED;
    tunnel.send(makeStreamControl(c), nullptr);
}

void VpnStreamManager::onFrame(VpnTunel& tunnel, FramePtr frame) {
    if (frame->channel() == kChannelStreamControl) {
        onControl(tunnel, std::move(frame));
        return;
    }
    uint16_t id = 0;
    if (!readStreamDataId(*frame, id)) return;  // shorter than its id
    if (VpnStream* s = find(id)) {
        s->deliver(std::move(frame));
        if (inbound_.load() > g_tunnelInboundBudget.load()) enforceInboundBudget(tunnel);
    }
}

void VpnStreamManager::enforceInboundBudget(VpnTunel& tunnel) {
    // A stream whose program has stopped taking goes first (the one holding the most of
    // those), and only when there is none the stream holding the most: a program that
    // keeps taking is not cut off for one that takes nothing.
    VpnStream* largest = nullptr;
    VpnStream* largestIdle = nullptr;
    int most = 0;
    int mostIdle = 0;
    for (VpnStream* s = streams_.head(); s; s = streams_.next(s)) {
        const int bytes = s->inboundBytes();
        if (bytes > most) {
            most = bytes;
            largest = s;
        }
        if (bytes > mostIdle && s->programIdle()) {
            mostIdle = bytes;
            largestIdle = s;
        }
    }
    if (VpnStream* victim = largestIdle ? largestIdle : largest) victim->abortForBudget(g_tunnelInboundBudget.load());
}

void VpnStreamManager::onControl(VpnTunel& tunnel, FramePtr frame) {
    StreamControl c;
    if (!readStreamControl(*frame, c)) return;
    VpnStream* s = find(c.id);
    if (c.op == STREAM_CLOSE && frame->localDelivery) {
        if (!s) return;
        writeLog(channelOf(tunnel), kLogInfo, "%s: Conexão %d finalizada", tunnel.ownerTypeName(), int(c.id));
        streams_.remove(s);
        s->join();
        s->destroy();
        return;
    }
    if (s) {
        s->deliver(std::move(frame));
        return;
    }
    if (c.op == STREAM_OPEN) {
        if (streams_.count() >= g_streamLimit.load()) {
            writeLog(channelOf(tunnel), kLogWarning, "%s: stream_id %d recusado: limite de %d streams no tunel",
                     tunnel.ownerTypeName(), int(c.id), g_streamLimit.load());
            refuseOpen(tunnel, c.id);
            return;
        }
        if (!streamDestinationAllowed(tunnel.isServer(), c.destination)) {
            writeLog(channelOf(tunnel), kLogWarning, "%s: stream_id %d recusado: destino %s não permitido",
                     tunnel.ownerTypeName(), int(c.id), ipToString(c.destination).c_str());
            refuseOpen(tunnel, c.id);
            return;
        }
        Session* session = findOrCreateSession(c.source, nullptr, true);
        if (!session) {
            writeLog(channelOf(tunnel), kLogError, "%s: stream_id %d não pôde ser iniciado", tunnel.ownerTypeName(),
                     int(c.id));
            refuseOpen(tunnel, c.id);
            return;
        }
        const bool started = launch(tunnel, new VpnStream(tunnel, capture_, nullptr, c, session, &inbound_));
        session->release(false);
        if (!started) refuseOpen(tunnel, c.id);
        return;
    }
    writeLog(channelOf(tunnel), kLogWarning, "%s: controle p/ stream %d já finalizado", tunnel.ownerTypeName(), int(c.id));
}

void VpnStreamManager::onTunnelDown(VpnTunel& tunnel) {
    if (!firstDown_) {
        firstDown_ = true;
        return;
    }
    while (VpnStream* s = streams_.head()) {
        streams_.remove(s);
        s->stopAndJoin();
        s->destroy();
    }
    delete this;
}
