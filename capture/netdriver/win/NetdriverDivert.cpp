#include "capture/netdriver/win/NetdriverDivert.h"

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "capture/divert/win/Divert.h"
#include "capture/netdriver/DivertEngine.h"
#include "capture/netdriver/DivertFilterText.h"
#include "capture/netdriver/PacketRewrite.h"
#include "capture/netdriver/win/AddressChanges.h"
#include "core/log/Log.h"
#include "core/net/NetClock.h"
#include "core/net/win/RouteQueries.h"
#include "core/sys/win/Handles.h"

using namespace netdriver;

namespace {

constexpr size_t kReceiveBuffer = 65536;
constexpr int kMaxReceiveFailures = 10;
constexpr DWORD kWatcherWaitMs = 2000;
constexpr int kWaitsPerPurge = 20;

std::atomic<DWORD> g_retryDelayMs{2000};
std::atomic<DWORD> g_stopWaitMs{5000};
std::atomic<int> g_leftRunning{0};
std::atomic<int> g_captureRecords{0};
std::atomic<uint32_t> g_instances{0};

int64_t engineClock() { return int64_t(netNow()); }

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// A thread stopped by its flag and a bounded wait for its end; one that does not end in
// time is left to run on, holding its own reference to what it uses.
class Worker {
public:
    template <typename Body>
    bool start(Body body) {
        finished_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!finished_) return false;
        HANDLE finished = finished_.get();
        try {
            thread_ = std::thread([body, finished]() mutable {
                body();
                ::SetEvent(finished);
            });
        } catch (...) {
            return false;
        }
        return true;
    }
    void end(DWORD ms) {
        if (!thread_.joinable()) return;
        if (::WaitForSingleObject(finished_.get(), ms) == WAIT_OBJECT_0) {
            thread_.join();
        } else {
            say("NetdriverDivert: a thread did not end in %lu ms\n", static_cast<unsigned long>(ms));
            ++g_leftRunning;
            thread_.detach();
            // The thread still sets the event: keep it open for the process.
            finished_.release();
        }
    }
    bool running() const { return thread_.joinable() && ::WaitForSingleObject(finished_.get(), 0) == WAIT_TIMEOUT; }

private:
    std::thread thread_;
    UniqueHandle finished_;
};

// One capture thread's record. The thread holds a reference of its own: one left
// running after its stop wait still reads its `stop` and `wake` from a live record.
struct CaptureThread {
    CaptureThread() { ++g_captureRecords; }
    ~CaptureThread() { --g_captureRecords; }
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};   // its loop has ended (stopped, or after its failures)
    UniqueHandle wake{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};   // set with `stop`
    Worker worker;
};

struct Queue {
    int32_t id;
    NetdriverInstance instance;
    std::deque<QueuedPacket*> items;
    UniqueHandle event;   // manual-reset: set while items wait
};

struct KeptCapture {
    uint32_t id;
    NetdriverInstance instance;
    InterfaceCapture capture;
};

}  // namespace

struct NetdriverDivert::State : std::enable_shared_from_this<NetdriverDivert::State> {
    DivertEngine engine{&engineClock};

    std::mutex captureLock;   // guards captures, nextCaptureId, threads; held through a rebuild
    std::vector<KeptCapture> captures;
    uint32_t nextCaptureId = 1;
    std::vector<std::shared_ptr<CaptureThread>> threads;
    DivertFilterTexts openFilters;   // the filters the handles were opened with
    bool filtersOpen = false;        // ... and whether they are

    mutable std::shared_mutex handleLock;   // guards the two handles
    HANDLE network = INVALID_HANDLE_VALUE;
    HANDLE forward = INVALID_HANDLE_VALUE;

    mutable std::mutex queueLock;   // guards queues and nextQueueId
    std::vector<Queue> queues;      // the newest first
    int32_t nextQueueId = 1;        // ids are never given twice: a closed queue's stays unused

    UniqueHandle stopWatcher{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> stopping{false};
    Worker watcher;

    ~State() {
        std::lock_guard<std::mutex> hold(queueLock);
        for (Queue& q : queues)
            for (QueuedPacket* item : q.items) delete item;
    }

    // ---- Capture threads ---------------------------------------------------------------

    void stopCaptureThreads() {
        for (auto& t : threads) {
            t->stop = true;
            ::SetEvent(t->wake.get());
        }
        {
            // Closing the handles ends the receives under way; only then are the threads
            // waited for, before anything they use goes.
            std::unique_lock<std::shared_mutex> hold(handleLock);
            if (network != INVALID_HANDLE_VALUE) divertClose(network);
            if (forward != INVALID_HANDLE_VALUE) divertClose(forward);
            network = forward = INVALID_HANDLE_VALUE;
        }
        for (auto& t : threads) t->worker.end(g_stopWaitMs.load());
        threads.clear();
    }

    void startCaptureThreads(HANDLE receive, HANDLE send, bool forwardHandle) {
        for (int i = 0; i < kCaptureThreadsPerHandle; ++i) {
            auto t = std::make_shared<CaptureThread>();
            if (!t->wake) continue;
            const int number = int(threads.size());
            std::shared_ptr<State> self = shared_from_this();
            std::shared_ptr<CaptureThread> record = t;
            if (t->worker.start([self, record, receive, send, forwardHandle, number] {
                    self->capture(record.get(), receive, send, forwardHandle, number);
                    record->ended = true;
                }))
                threads.push_back(std::move(t));
            else
                say("NetdriverDivert: capture thread %d could not start\n", number);
        }
    }

    void capture(CaptureThread* self, HANDLE receive, HANDLE send, bool forwardHandle, int number) {
        const char* kind = forwardHandle ? "FORWARD" : "NETWORK";
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBuffer]);
        if (!buffer) return;
        say("%d TC thread %s Start\n", number, kind);
        int failures = 0;
        while (!self->stop) {
            DivertAddress address;
            unsigned length = 0;
            if (!divertReceive(receive, buffer.get(), unsigned(kReceiveBuffer), &address, &length)) {
                const DWORD error = ::GetLastError();
                if (self->stop) break;
                const std::string text = systemErrorText(error);
                say("%d TC err=(%lu) %s\n", number, static_cast<unsigned long>(error), text.c_str());
                if (++failures > kMaxReceiveFailures) {
                    // Nothing receives on this handle from here on: the next capture change
                    // opens the filters again, even one that leaves them as they are.
                    writeLog(nullptr, kLogError,
                             "NetdriverDivert: a thread de captura %d (%s) terminou após %d falhas seguidas de "
                             "recepção: erro %lu %s",
                             number, kind, failures, static_cast<unsigned long>(error), text.c_str());
                    break;
                }
                ::WaitForSingleObject(self->wake.get(), g_retryDelayMs.load());
                continue;
            }
            failures = 0;
            handle(*self, buffer.get(), length, address, send, forwardHandle);
        }
        say("%d TC thread %s Finish\n", number, kind);
    }

    void handle(const CaptureThread& self, uint8_t* packet, unsigned length, DivertAddress address, HANDLE send,
                bool forwardHandle) {
        DivertEngine::Origin origin;
        origin.path = forwardHandle ? CapturePath::Forward
                      : address.direction == divert::kInbound ? CapturePath::Inbound
                                                              : CapturePath::Outbound;
        origin.interfaceIndex = address.interfaceIndex;
        const DivertEngine::Verdict v = engine.process(packet, length, origin);
        switch (v.kind) {
            case DivertEngine::Verdict::kRewritten:
                address = DivertAddress();
                address.interfaceIndex = v.interfaceIndex;
                address.direction = v.inbound ? divert::kInbound : divert::kOutbound;
                [[fallthrough]];   // injected at the new address
            case DivertEngine::Verdict::kReinject: {
                // A stop sets the flag before it closes the handles under the handle lock: a
                // thread that outlived its stop wait sends nothing on a closed handle, whose
                // value may by then be a newer one's.
                std::shared_lock<std::shared_mutex> hold(handleLock);
                if (self.stop) break;
                unsigned sent = 0;
                if (!divertSend(send, packet, length, &address, &sent))
                    say("%d %u %lu\n", 0, sent, static_cast<unsigned long>(::GetLastError()));
                break;
            }
            case DivertEngine::Verdict::kQueue:
                enqueue(v.queueId, packet, length, address.interfaceIndex,
                        address.direction == divert::kInbound ? kInbound : kOutbound);
                break;
            case DivertEngine::Verdict::kDrop:
                break;
        }
    }

    void enqueue(int32_t id, const uint8_t* packet, unsigned length, uint32_t interfaceIndex, int32_t direction) {
        std::lock_guard<std::mutex> hold(queueLock);
        Queue* q = findQueue(id);
        if (!q || q->items.size() >= kQueueLimit) return;   // no such queue, or a full one: dropped
        auto* item = new (std::nothrow) QueuedPacket();
        if (!item) return;
        try {
            item->buffer.assign(packet, packet + length);
        } catch (...) {
            delete item;
            return;
        }
        item->interfaceIndex = int32_t(interfaceIndex);
        item->direction = direction;
        item->length = int(length);
        q->items.push_back(item);
        ::SetEvent(q->event.get());
    }

    Queue* findQueue(int32_t id) {
        for (Queue& q : queues)
            if (q.id == id) return &q;
        return nullptr;
    }

    // ---- Filters -----------------------------------------------------------------------

    // Every capture thread still receives (and there is one at least).
    bool captureThreadsRun() const {
        if (threads.empty()) return false;
        for (const auto& t : threads)
            if (t->ended) return false;
        return true;
    }

    bool rebuildFilters() {
        std::vector<InterfaceCapture> list;
        for (const KeptCapture& k : captures) list.push_back(k.capture);
        const DivertFilterTexts texts = divertFilterTexts(list);
        if (filtersOpen && texts.network == openFilters.network && texts.forward == openFilters.forward &&
            captureThreadsRun()) {
            // The same filters (another capture of an interface already listed): the
            // handles and threads stay; the routes may have changed with the capture. A
            // thread that ended after its failed receives is started again by a rebuild.
            takeRouteSnapshot();
            return true;
        }
        stopCaptureThreads();
        filtersOpen = false;
        engine.setRoutes(RouteSnapshot());
        if (!texts.network.empty()) say("NETWORK=%s\n", texts.network.c_str());
        if (!texts.forward.empty()) say("FORWARD=%s\n", texts.forward.c_str());
        HANDLE network = INVALID_HANDLE_VALUE, forward = INVALID_HANDLE_VALUE;
        if (!texts.network.empty()) {
            network = divertOpen(texts.network.c_str(), divert::kLayerNetwork, kPriority, 0);
            if (network == INVALID_HANDLE_VALUE) {
                const DWORD error = ::GetLastError();
                say("TM Error opening NETWORK FILTER %s ERR=%lu [%s]\n", texts.network.c_str(),
                    static_cast<unsigned long>(error), systemErrorText(error).c_str());
                return false;
            }
        }
        if (!texts.forward.empty()) {
            forward = divertOpen(texts.forward.c_str(), divert::kLayerForward, kPriority, 0);
            if (forward == INVALID_HANDLE_VALUE) {
                const DWORD error = ::GetLastError();
                say("TM Error opening FORWARD FILTER %s ERR=%lu [%s]\n", texts.forward.c_str(),
                    static_cast<unsigned long>(error), systemErrorText(error).c_str());
                if (network != INVALID_HANDLE_VALUE) divertClose(network);
                return false;
            }
        }
        {
            std::unique_lock<std::shared_mutex> hold(handleLock);
            this->network = network;
            this->forward = forward;
        }
        openFilters = texts;
        filtersOpen = true;
        takeRouteSnapshot();
        if (network != INVALID_HANDLE_VALUE) startCaptureThreads(network, network, false);
        if (forward != INVALID_HANDLE_VALUE) startCaptureThreads(forward, network, true);
        return true;
    }

    void takeRouteSnapshot() {
        std::unique_ptr<RouteSnapshot> routes = getRouteTable();
        engine.setRoutes(routes ? std::move(*routes) : RouteSnapshot());
    }

    // ---- Watcher -----------------------------------------------------------------------

    void watch(AddressChangeNotifier& notifier) {
        int waits = 0;
        while (!stopping) {
            DWORD error = 0;
            const AddressChangeNotifier::Result r = notifier.wait(stopWatcher.get(), kWatcherWaitMs, &error);
            if (r == AddressChangeNotifier::kStopped) break;
            if (r == AddressChangeNotifier::kFailed) {
                say("NotifyAddrChange error...%lu\n", static_cast<unsigned long>(error));
                break;
            }
            if (r == AddressChangeNotifier::kChanged) takeRouteSnapshot();
            if (++waits % kWaitsPerPurge == 0) engine.purge();
        }
    }
};

NetdriverDivert::NetdriverDivert() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    std::shared_ptr<AddressChangeNotifier> notifier(makeAddressChangeNotifier());
    if (!state->stopWatcher || !notifier || !state->watcher.start([state, notifier] { state->watch(*notifier); }))
        say("NetdriverDivert: the address-change watcher could not start\n");
}

NetdriverDivert::~NetdriverDivert() {
    state_->stopping = true;
    ::SetEvent(state_->stopWatcher.get());
    state_->watcher.end(g_stopWaitMs.load());
    std::lock_guard<std::mutex> hold(state_->captureLock);
    state_->stopCaptureThreads();
    state_->captures.clear();
}

std::string NetdriverDivert::systemErrorText(DWORD error) {
    char text[256] = "";
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    if (n >= sizeof text) n = sizeof text - 1;
    std::string out(text, n);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = '|';
    while (!out.empty() && out.back() == '|') out.pop_back();
    return out;
}

void NetdriverDivert::setReceiveRetryDelayForTests(DWORD ms) { g_retryDelayMs = ms; }

void NetdriverDivert::setStopWaitForTests(DWORD ms) { g_stopWaitMs = ms; }

int NetdriverDivert::threadsLeftRunning() { return g_leftRunning.load(); }

int NetdriverDivert::captureThreadRecords() { return g_captureRecords.load(); }

NetdriverInstance NetdriverDivert::openInstance() {
    uint32_t n = ++g_instances;
    if (n == 0) n = ++g_instances;
    return NetdriverInstance(n);
}

uint32_t NetdriverDivert::addCapture(NetdriverInstance instance, const InterfaceCapture& capture) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.captureLock);
    KeptCapture kept{s.nextCaptureId++, instance, capture};
    if (s.nextCaptureId == 0) s.nextCaptureId = 1;
    kept.capture.instance = instance;
    s.captures.push_back(kept);
    if (s.rebuildFilters()) return kept.id;
    s.captures.pop_back();
    if (!s.rebuildFilters()) say("NetdriverDivert: the filters before capture %u do not open again\n", kept.id);
    return 0;
}

bool NetdriverDivert::removeCapture(NetdriverInstance, uint32_t captureId) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.captureLock);
    auto it = std::find_if(s.captures.begin(), s.captures.end(), [&](const KeptCapture& k) { return k.id == captureId; });
    if (it == s.captures.end()) return false;
    s.captures.erase(it);
    if (!s.rebuildFilters()) say("NetdriverDivert: the filters without capture %u do not open\n", captureId);
    return true;
}

NatEntry* NetdriverDivert::lookupOriginal(NetdriverInstance, uint32_t addressA, uint32_t addressB, uint16_t portA,
                                          uint16_t portB, uint32_t protocol) {
    return state_->engine.lookupOriginal(addressA, addressB, portA, portB, protocol);
}

NatEntry* NetdriverDivert::createReverseNat(NetdriverInstance instance, uint32_t addressA, uint32_t addressB, uint16_t portA,
                                            uint16_t portB, uint32_t protocol) {
    return state_->engine.createReverseNat(addressA, addressB, portA, portB, protocol, instance);
}

void NetdriverDivert::setTranslation(NetdriverInstance, NatEntry* entry, uint8_t kind, uint32_t address, uint16_t port) {
    // Refused, the entry keeps no translation: the connection's packets are dropped, and it
    // fails instead of leaving untranslated.
    if (entry && !state_->engine.setTranslation(entry, kind, address, port))
        say("NetdriverDivert: the translation of a connection was not kept (no memory)\n");
}

void NetdriverDivert::releaseEntry(NetdriverInstance, NatEntry* entry) { DivertEngine::releaseEntry(entry); }

uint32_t NetdriverDivert::applyCapture(NetdriverInstance instance, uint32_t layer, const CaptureRule& rule) {
    return state_->engine.applyCapture(instance, layer, rule);
}

bool NetdriverDivert::unapplyCapture(NetdriverInstance, uint32_t ruleId) { return state_->engine.unapplyCapture(ruleId); }

void NetdriverDivert::closeInstance(NetdriverInstance instance) {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> hold(s.captureLock);
        const size_t before = s.captures.size();
        s.captures.erase(std::remove_if(s.captures.begin(), s.captures.end(),
                                        [&](const KeptCapture& k) { return k.instance == instance; }),
                         s.captures.end());
        if (s.captures.size() != before && !s.rebuildFilters())
            say("NetdriverDivert: the filters of the other instances do not open\n");
    }
    s.engine.removeInstance(instance);
    s.engine.expireIcmpEntries();
    std::lock_guard<std::mutex> hold(s.queueLock);
    for (auto it = s.queues.begin(); it != s.queues.end();) {
        if (it->instance != instance) {
            ++it;
            continue;
        }
        for (QueuedPacket* item : it->items) delete item;
        it = s.queues.erase(it);
    }
}

int NetdriverDivert::sendPacket(NetdriverInstance, const uint8_t* packet, int length, uint32_t) {
    Ipv4View view;
    if (!packet || length <= 0 || !readIpv4(packet, size_t(length), view)) return 0;
    uint32_t destination;
    std::memcpy(&destination, packet + 16, 4);
    DivertAddress address;
    bool inbound = false;
    state_->engine.injectionInterface(destination, &address.interfaceIndex, &inbound);
    address.direction = inbound ? divert::kInbound : divert::kOutbound;
    std::shared_lock<std::shared_mutex> hold(state_->handleLock);
    if (state_->network == INVALID_HANDLE_VALUE) return 0;
    unsigned sent = 0;
    return divertSend(state_->network, packet, unsigned(view.totalLength), &address, &sent) ? 1 : 0;
}

int32_t NetdriverDivert::openEvent(NetdriverInstance instance, int, int32_t queueId) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.queueLock);
    if (queueId >= 0 && s.findQueue(queueId)) return queueId;
    const int32_t id = queueId >= 0 ? queueId : s.nextQueueId;
    if (id == INT32_MAX) return -1;   // no id left that was never given
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return -1;
    s.nextQueueId = std::max(s.nextQueueId, id + 1);
    s.queues.insert(s.queues.begin(), Queue{id, instance, {}, std::move(event)});
    return id;
}

void NetdriverDivert::closeEvent(NetdriverInstance, int32_t queueId) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.queueLock);
    for (auto it = s.queues.begin(); it != s.queues.end(); ++it)
        if (it->id == queueId) {
            for (QueuedPacket* item : it->items) delete item;
            s.queues.erase(it);
            return;
        }
}

HANDLE NetdriverDivert::eventHandle(NetdriverInstance, int32_t queueId) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.queueLock);
    Queue* q = s.findQueue(queueId);
    return q ? q->event.get() : nullptr;
}

QueuedPacket* NetdriverDivert::popQueued(NetdriverInstance, int32_t queueId) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.queueLock);
    Queue* q = s.findQueue(queueId);
    if (!q || q->items.empty()) return nullptr;
    QueuedPacket* item = q->items.front();
    q->items.pop_front();
    if (q->items.empty()) ::ResetEvent(q->event.get());
    return item;
}

void NetdriverDivert::freeQueued(NetdriverInstance, QueuedPacket* item) { delete item; }

int NetdriverDivert::captureThreads() const {
    std::lock_guard<std::mutex> hold(state_->captureLock);
    int n = 0;
    for (auto& t : state_->threads) n += t->worker.running();
    return n;
}

bool NetdriverDivert::watcherRunning() const { return state_->watcher.running(); }

size_t NetdriverDivert::natKeys() const { return state_->engine.natKeys(); }

size_t NetdriverDivert::queuedPackets(int32_t queueId) const {
    std::lock_guard<std::mutex> hold(state_->queueLock);
    Queue* q = state_->findQueue(queueId);
    return q ? q->items.size() : 0;
}
