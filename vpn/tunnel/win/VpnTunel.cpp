#include "vpn/tunnel/win/VpnTunel.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/service/win/Service.h"
#include "vpn/tunnel/ControlFrame.h"

using namespace tunnel;

namespace {

std::atomic<DWORD> g_keepAliveMs{VpnTunel::kKeepAliveMs};
std::atomic<void (*)(VpnTunel&)> g_idleHook{nullptr};

}  // namespace

// The tunnels of the process whose run() is under way.
struct LiveTunnels {
    std::mutex lock;   // guards list and the listed tunnels' livePeer_
    IntrusiveList<VpnTunel, &VpnTunel::liveLinks_> list;

    static LiveTunnels& get() {
        static LiveTunnels& live = *new LiveTunnels;   // lives as long as the process
        return live;
    }
    // Lists the tunnel for the time of its run.
    struct Listed {
        explicit Listed(VpnTunel& tunnel) : tunnel(tunnel) {
            const uint32_t peer = tunnel.remoteAddress().address;
            LiveTunnels& live = get();
            std::lock_guard<std::mutex> hold(live.lock);
            tunnel.livePeer_ = peer;
            live.list.append(&tunnel);
        }
        ~Listed() {
            LiveTunnels& live = get();
            std::lock_guard<std::mutex> hold(live.lock);
            live.list.remove(&tunnel);
        }
        VpnTunel& tunnel;
    };
};

std::vector<uint32_t> VpnTunel::livePeerAddresses() {
    LiveTunnels& live = LiveTunnels::get();
    std::vector<uint32_t> peers;
    std::lock_guard<std::mutex> hold(live.lock);
    for (VpnTunel* t = live.list.head(); t; t = t->liveLinks_.next)
        if (t->livePeer_ != 0 && std::find(peers.begin(), peers.end(), t->livePeer_) == peers.end())
            peers.push_back(t->livePeer_);
    return peers;
}

void VpnTunel::setKeepAliveIntervalForTests(DWORD milliseconds) { g_keepAliveMs.store(milliseconds); }
void VpnTunel::setIdleHookForTests(void (*hook)(VpnTunel&)) { g_idleHook.store(hook); }

VpnTunel::VpnTunel(Service* owner, std::unique_ptr<AbSocket> socket, Session* session)
    : Connection(owner, nullptr, session),
      owner_(owner),
      socket_(std::move(socket)),
      wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      socketEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

VpnTunel::~VpnTunel() = default;

const char* VpnTunel::ownerTypeName() const { return owner_ ? owner_->typeName() : "SSL_TUNNEL"; }

void VpnTunel::setUserName(const RcString& name) {
    std::lock_guard<std::mutex> g(nameLock_);
    userName_ = name;
}

SocketEndpoint VpnTunel::remoteAddress() const {
    SocketEndpoint e;
    if (socket_ && socket_->queryPeerAddress(&e.port, &e.address)) e = SocketEndpoint();
    return e;
}

SocketEndpoint VpnTunel::localAddress() const {
    SocketEndpoint e;
    if (socket_ && socket_->queryLocalAddress(&e.port, &e.address)) e = SocketEndpoint();
    return e;
}

bool VpnTunel::traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const {
    lastTime = 0;
    bytesIn = bytesOut = 0;
    if (!socket_) return false;
    bytesIn = socket_->bytesReceived();
    bytesOut = socket_->bytesSent();
    return true;
}

void VpnTunel::close() {
    if (socket_) socket_->shutdown(SD_SEND);
}

RcString VpnTunel::userName() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return userName_;
}

void VpnTunel::setConnState(ConnState state) {
    if (connState_) connState_->store(state);
}

void VpnTunel::setLocalAddress(uint32_t address) {
    if (localAddress_) localAddress_->store(address);
}

RcString VpnTunel::peerText() const {
    uint16_t port = 0;
    uint32_t address = 0;
    if (!socket_ || socket_->queryPeerAddress(&port, &address)) return RcString("0.0.0.0");
    return ipToString(address);
}

bool VpnTunel::registerHandler(uint16_t channel, VpnProtocolHandler* handler, bool withEvent) {
    if (registrationCount_ >= kMaxRegistrations) return false;
    HANDLE h = withEvent ? handler->waitHandle() : nullptr;
    if (h && eventCount_ >= kMaxHandlerEvents) return false;
    registrations_[registrationCount_++] = {channel, handler};
    if (h) events_[eventCount_++] = {h, handler, 0};
    return true;
}

void VpnTunel::pauseHandlerEvent(VpnProtocolHandler* handler, DWORD milliseconds) {
    for (int i = 0; i < eventCount_; ++i)
        if (events_[i].handler == handler) events_[i].resumeAt = ::GetTickCount64() + milliseconds;
}

void VpnTunel::send(FramePtr frame, ProducerWaiter* waiter) {
    (void)queue_.send(std::move(frame), waiter);
    // The tunnel's thread looks at the queue before it sleeps: only a thread that may be
    // asleep needs the event (one server call less per frame under steady traffic).
    if (asleep_.exchange(false)) ::SetEvent(wake_.get());
}

void VpnTunel::releaseReading() {
    if (readHolds_.fetch_sub(1) == 1) ::SetEvent(wake_.get());
}

void VpnTunel::stop() {
    stop_.store(true);
    if (socket_) socket_->shutdown(SD_BOTH);
    ::SetEvent(wake_.get());
}

void VpnTunel::run() {
    const LiveTunnels::Listed listed(*this);
    LogChannel* log = owner_ ? &owner_->log() : nullptr;
    setConnState(kConnConnecting);
    socket_->setFlags(AbSocket::kTimeoutOn | 1);
    bool up = false;
    if (!context_) {
        writeLog(log, kLogError, "%s: tunel sem contexto TLS", ownerTypeName());
        setConnState(kConnTlsError);
    } else if (!valid()) {
        writeLog(log, kLogError, "%s: tunel sem eventos: erro %lu", ownerTypeName(), ::GetLastError());
        setConnState(kConnTlsError);
    } else {
        tls_ = context_->newHandler();
        bool ok = tls_ && tls_->handshake(*socket_, serverName_.c_str());
        if (ok && !server_ && tls_->verifyPeer(serverName_.c_str(), 0x80) != 0) ok = false;
        if (!ok) {
            if (tls_ && tls_->status() == kTlsNoHandshakeData) {
                setConnState(kConnServerUnreachable);
            } else {
                tlsReached_ = tls_ != nullptr;
                const RcString why = tls_ ? tls_->text() : RcString("");
                writeLog(log, kLogError, "%s: Erro estabelecendo conexão SSL para %s: %s", ownerTypeName(),
                         peerText().c_str(), why.c_str());
                setConnState(kConnTlsError);
            }
        } else {
            up = true;
            tlsReached_ = true;
            writeLog(log, kLogInfo, "%s: Conectado a %s, iniciando tunel", ownerTypeName(), peerText().c_str());
            socket_->setFlags(0);
            setConnState(kConnLoggingIn);
            writeLog(log, kLogInfo, "%s: %s", ownerTypeName(), tls_->text().c_str());
            for (int i = 0; i < registrationCount_; ++i) registrations_[i].handler->onTunnelUp(*this);
        }
    }
    if (up) ioLoop();
    stop_.store(true);
    queue_.releaseAll();
    // Handlers free themselves here; a handler registered twice hears it twice.
    Registration copy[kMaxRegistrations];
    const int count = registrationCount_;
    for (int i = 0; i < count; ++i) copy[i] = registrations_[i];
    for (int i = count - 1; i >= 0; --i) copy[i].handler->onTunnelDown(*this);
    registrationCount_ = 0;
    eventCount_ = 0;
    if (tlsReached_ && tls_) tls_->closeSession(*socket_);
    tls_.reset();
}

void VpnTunel::ioLoop() {
    LogChannel* log = owner_ ? &owner_->log() : nullptr;
    socket_->setFlags(0);
    if (::WSAEventSelect(socket_->handle(), socketEvent_.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        writeLog(log, kLogError, "%s: WSAEventSelect no tunel falhou: %d", ownerTypeName(), ::WSAGetLastError());
        return;
    }
    constexpr int kWake = -1;
    constexpr int kSocket = -2;
    bool writable = true;
    bool alive = receive();
    bool handlersFirst = false;
    ULONGLONG lastWake = ::GetTickCount64();
    while (alive) {
        // The wake event first; then the socket and the handler events, each group ahead of
        // the other in turns, so that a busy socket does not starve the handlers nor the
        // reverse (a wait gives the first signalled handle only).
        HANDLE handles[2 + kMaxHandlerEvents];
        int kinds[2 + kMaxHandlerEvents];
        int count = 0;
        handles[count] = wake_.get();
        kinds[count++] = kWake;
        if (!handlersFirst) {
            handles[count] = socketEvent_.get();
            kinds[count++] = kSocket;
        }
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG keepAliveAt = lastWake + g_keepAliveMs.load();
        ULONGLONG wakeAt = keepAliveAt;
        for (int i = 0; i < eventCount_; ++i) {
            if (events_[i].resumeAt > now) {
                if (events_[i].resumeAt < wakeAt) wakeAt = events_[i].resumeAt;
                continue;
            }
            handles[count] = events_[i].event;
            kinds[count++] = i;
        }
        if (handlersFirst) {
            handles[count] = socketEvent_.get();
            kinds[count++] = kSocket;
        }
        handlersFirst = !handlersFirst;
        // A deferred read is made at the latest when the hold has lasted its limit.
        if (readDeferred_ && heldSince_ + kReadHoldLimitMs < wakeAt) wakeAt = heldSince_ + kReadHoldLimitMs;
        DWORD timeout = wakeAt > now ? DWORD(wakeAt - now) : 0;
        bool queued = false;
        if (writable) {
            if (auto hook = g_idleHook.load()) hook(*this);
            // Producers signal the wake event only while this says the thread may sleep; it
            // is set before the queue is looked at, so a frame queued meanwhile is either
            // seen here or signalled.
            asleep_.store(true);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            queued = !queue_.empty();
            if (queued) timeout = 0;   // frames wait: look at the events without sleeping
        }
        const DWORD r = ::WaitForMultipleObjects(DWORD(count), handles, FALSE, timeout);
        asleep_.store(false);
        if (stop_.load()) break;
        if (r == WAIT_FAILED) {
            writeLog(log, kLogError, "%s: espera do tunel falhou: %lu", ownerTypeName(), ::GetLastError());
            break;
        }
        if (r == WAIT_TIMEOUT && !queued) {
            if (::GetTickCount64() >= keepAliveAt) {
                send(makeControlFrame(PKT_CTL_KEEPALIVE), nullptr);
                lastWake = ::GetTickCount64();
            }
        } else {
            lastWake = ::GetTickCount64();
        }
        const int kind = r < WAIT_OBJECT_0 + DWORD(count) ? kinds[r - WAIT_OBJECT_0] : kWake;
        if (kind >= 0) handlerEvent(kind);
        if (kind == kSocket) {
            // The socket event is manual-reset: it stays signalled until this reads it.
            WSANETWORKEVENTS events{};
            if (::WSAEnumNetworkEvents(socket_->handle(), socketEvent_.get(), &events) != 0) {
                writeLog(log, kLogError, "%s: eventos do socket do tunel: erro %d", ownerTypeName(), ::WSAGetLastError());
                break;
            }
            if (events.lNetworkEvents & FD_READ) {
                // Held: the bytes stay in the socket (and the peer slows) until the release,
                // or until the hold has lasted its limit.
                if (readingHeld(::GetTickCount64())) {
                    if (!readDeferred_) heldSince_ = ::GetTickCount64();
                    readDeferred_ = true;
                } else {
                    alive = receive();
                }
            }
            if (events.lNetworkEvents & FD_WRITE) writable = true;
            if ((events.lNetworkEvents & FD_CLOSE) && alive) {
                if (!stop_.load())
                    writeLog(log, kLogWarning, "%s: conexão de tunel foi fechada remotamente ou perdida", ownerTypeName());
                for (int guard = 0; guard < 1000 && receive(); ++guard) {
                }
                alive = false;
            }
        }
        // The read event does not come again for bytes left in the socket: a deferred read
        // is made once the last hold is released.
        if (readDeferred_ && alive && !readingHeld(::GetTickCount64())) {
            readDeferred_ = false;
            alive = receive();
        }
        if (writable && alive) writable = sendStep();
        if (readerFailed_ || encryptFailed_) alive = false;
    }
    writeLog(log, kLogInfo, "%s: Terminando o Tunel", ownerTypeName());
}

bool VpnTunel::readingHeld(ULONGLONG now) {
    if (readHolds_.load() <= 0) return false;
    if (now < readOnUntil_ && readOnBytes_ < kReadOnBytes) return false;
    if (readDeferred_ && now - heldSince_ >= kReadHoldLimitMs) {
        readOnUntil_ = now + kReadOnMs;
        readOnBytes_ = 0;
        readDeferred_ = false;   // the caller reads now; the next hold counts from its own start
        return false;
    }
    return true;
}

void VpnTunel::handlerEvent(int index) {
    // A handler takes one item per call (one packet); while each call queues a frame, its
    // event is taken to be still signalled and the handler is called again, so that a
    // burst goes out in one socket call instead of one wait and one send per packet.
    HandlerEvent& e = events_[index];
    for (int calls = 0; calls < kEventCallsPerWake; ++calls) {
        const int before = queue_.queuedBytes();
        e.handler->onEvent(*this);
        if (stop_.load() || queue_.queuedBytes() <= before || queue_.queuedBytes() >= int(kSendBatch)) break;
        if (e.resumeAt > ::GetTickCount64()) break;   // the handler set its event aside
    }
}

namespace {

// The tunnel's socket as the source of encrypted input.
class SocketSource : public ByteSource {
public:
    explicit SocketSource(AbSocket& socket) : socket_(socket) {}
    int readSome(char* buffer, int length) override { return socket_.recv(buffer, length, 0); }

private:
    AbSocket& socket_;
};

}  // namespace

bool VpnTunel::receive() {
    LogChannel* log = owner_ ? &owner_->log() : nullptr;
    // One network read of up to a whole block (the TLS handler's room holds about one
    // record); its bytes are fed to the handler as it has room, every record decrypted,
    // before the tunnel waits again: the socket's read event does not fire for bytes
    // already read.
    for (;;) {
        char* space = nullptr;
        const int room = tls_->receiveSpace(&space);
        int got = 0;
        if (room > 0) {
            SocketSource network(*socket_);
            got = inbound_.read(network, space, room);
            if (got == 0) return false;
            if (got > 0) readOnBytes_ += got;
            if (got < 0) {
                const int error = ::WSAGetLastError();
                if (error != WSAEWOULDBLOCK) {
                    if (!stop_.load())
                        writeLog(log, kLogWarning, "%s: erro lendo dados do tunel: %d", ownerTypeName(), error);
                    return false;
                }
                got = 0;
            }
        }
        for (int n = got;; n = 0) {
            char* plain = nullptr;
            int plainLength = 0;
            const uint32_t status = tls_->decrypt(space, n, &plain, &plainLength);
            if (status == kTlsIncompleteMessage) break;
            if (status == kTlsContextExpired) return false;
            if (status != kTlsOk) {
                writeLog(log, kLogError, "%s: Erro decodificando dados ssl: %s", ownerTypeName(), tls_->text().c_str());
                return false;
            }
            if (plainLength > 0) {
                // A frame read after stop() (a handler's, or another thread's) is not acted on:
                // a refusal or a failed set-up ends what the peer may have the tunnel do, even
                // with more frames in the same read.
                const FrameReader::Status fed =
                    reader_.feed(reinterpret_cast<const uint8_t*>(plain), size_t(plainLength), [this](FramePtr f) {
                        if (!stop_.load()) dispatch(std::move(f));
                    });
                if (fed != FrameReader::Status::kOk) {
                    writeLog(log, kLogError, "%s: quadro com tamanho inválido recebido no tunel", ownerTypeName());
                    readerFailed_ = true;
                    return false;
                }
            }
            if (!tls_->hasPendingInput()) break;
        }
        if (inbound_.staged() == 0) return true;
        if (room <= 0) {   // a record larger than the handler's area: it can never be decrypted
            writeLog(log, kLogError, "%s: Erro decodificando dados ssl: registro maior que a área de recepção",
                     ownerTypeName());
            return false;
        }
    }
}

void VpnTunel::dispatch(FramePtr frame) {
    const uint16_t channel = frame->channel();
    for (int i = 0; i < registrationCount_; ++i)
        if (registrations_[i].channel == channel) {
            registrations_[i].handler->onFrame(*this, std::move(frame));
            return;
        }
    // No handler for the channel: the block goes.
}

bool VpnTunel::encryptRecord(const char* data, int length) {
    const char* record = nullptr;
    int recordLength = 0;
    if (!tls_->encrypt(data, length, &record, &recordLength) || recordLength < 0) {
        writeLog(owner_ ? &owner_->log() : nullptr, kLogError, "Erro 0x%x encriptando dados", unsigned(tls_->status()));
        // The session cannot be trusted after it, and a frame left out would cut bytes out
        // of a stream: the tunnel ends (nothing more is written).
        encryptFailed_ = true;
        return false;
    }
    out_.append(record, size_t(recordLength));
    return true;
}

bool VpnTunel::encryptShared() {
    // The frames gathered share one record; a record that cannot be made ends the tunnel as
    // a single frame's does.
    const bool encrypted = plain_.empty() || encryptRecord(plain_.data(), int(plain_.size()));
    plain_.clear();
    return encrypted;
}

bool VpnTunel::sendStep() {
    for (;;) {
        if (encryptFailed_) return false;
        while (outPos_ < out_.size()) {
            const int r = socket_->send(out_.data() + outPos_, int(out_.size() - outPos_), 0);
            if (r < 1) return false;  // the write event resumes it
            if (debugFlag()) std::printf("%d bytes enviados no tunel\n", r);
            outPos_ += size_t(r);
        }
        out_.clear();
        outPos_ = 0;
        while (out_.size() < kSendBatch) {
            FramePtr f = queue_.take();
            if (!f) break;
            if (f->localDelivery) {
                dispatch(std::move(f));
                continue;
            }
            if (sharedRecordLimit_ > 0) {
                if (plain_.size() + size_t(f->length()) > size_t(sharedRecordLimit_) && !encryptShared()) return false;
                plain_.append(reinterpret_cast<const char*>(f->bytes), size_t(f->length()));
                continue;
            }
            if (!encryptRecord(reinterpret_cast<const char*>(f->bytes), f->length())) return false;
        }
        if (!plain_.empty() && !encryptShared()) return false;
        if (out_.empty()) return true;
    }
}
