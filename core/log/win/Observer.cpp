#include "core/log/win/Observer.h"

#include "core/log/Log.h"

namespace {

std::mutex g_globalHubMutex;
ObserverHub* g_globalHub = nullptr;   // lives to process end once made

}  // namespace

// --- SocketObserverSink ---------------------------------------------------------------

SocketObserverSink::~SocketObserverSink() {
    if (!socket_) return;
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

bool SocketObserverSink::selectEvents(HANDLE event, long networkEvents) {
    return WSAEventSelect(socket_.get(), event, networkEvents) == 0;
}

ObserverSink::SendResult SocketObserverSink::send(const char* data, int length, int& sent) {
    sent = 0;
    int r = ::send(socket_.get(), data, length, 0);
    if (r > 0) {
        sent = r;
        return SendResult::kSent;
    }
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return SendResult::kWouldBlock;
    return SendResult::kFailed;
}

// --- Observer --------------------------------------------------------------------------

Observer::Observer(const char* name, std::unique_ptr<ObserverSink> sink)
    : Watcher(name), sink_(std::move(sink)), event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (!sink_ || !event_.valid() || !sink_->selectEvents(event_.get(), FD_WRITE)) {
        sink_.reset();
        event_.reset();
    }
}

Observer::~Observer() {
    sink_.reset();    // the connection first: it may still be bound to the event
    event_.reset();
}

bool Observer::pushOut(const char* data, int length, int& taken) {
    taken = 0;
    while (taken < length) {
        int sent = 0;
        ObserverSink::SendResult r = sink_->send(data + taken, length - taken, sent);
        if (r == ObserverSink::SendResult::kWouldBlock) return true;
        if (r != ObserverSink::SendResult::kSent || sent <= 0 || sent > length - taken)
            return false;
        taken += sent;
    }
    return true;
}

bool Observer::sendRest() {
    if (rest_.empty()) return true;
    int taken = 0;
    if (!pushOut(rest_.data(), static_cast<int>(rest_.size()), taken)) return false;
    rest_.erase(0, static_cast<size_t>(taken));
    return true;
}

bool Observer::sendLine(const char* data, int length) {
    if (!sendRest()) return false;
    if (!rest_.empty()) return true;   // still behind: this line is lost whole
    int taken = 0;
    if (!pushOut(data, length, taken)) return false;
    if (taken > 0 && taken < length) rest_.assign(data + taken, static_cast<size_t>(length - taken));
    return true;
}

bool startObserver(const char* name, std::unique_ptr<ObserverSink> sink, EventQueueSet& set) {
    if (&set == &eventQueues()) initEventQueues();
    Observer* observer = new Observer(name, std::move(sink));
    if (!observer->ready()) {
        delete observer;
        return false;
    }
    set.addWatcher(observer);
    return true;
}

bool startSocketObserver(const char* name, SOCKET socket) {
    return startObserver(name, std::make_unique<SocketObserverSink>(socket));
}

// --- ObserverHub -----------------------------------------------------------------------

ObserverHub::ObserverHub(EventQueueSet& set)
    : set_(set), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    set_.setControl(this);
}

ObserverHub::~ObserverHub() {
    stop(kStopWaitMs);
    set_.setControl(nullptr);
}

bool ObserverHub::start() {
    // Called under the queue lock; a thread that ended on its own is past every lock.
    std::lock_guard<std::mutex> guard(threadMutex_);
    if (thread_.valid()) {
        WaitForSingleObject(thread_.get(), kStopWaitMs);
        thread_.reset();
    }
    stop_.store(false);
    // The new watcher gets the lines already queued at once, not at the next post.
    if (!SetEvent(wake_.get())) return false;
    thread_.reset(CreateThread(nullptr, 0, &ObserverHub::threadMain, this, 0, nullptr));
    return thread_.valid();
}

void ObserverHub::wake() { SetEvent(wake_.get()); }

bool ObserverHub::stop(unsigned timeoutMs) {
    HANDLE copy = nullptr;
    {
        std::lock_guard<std::mutex> guard(threadMutex_);
        stop_.store(true);
        SetEvent(wake_.get());
        if (!thread_.valid()) return true;
        if (!DuplicateHandle(GetCurrentProcess(), thread_.get(), GetCurrentProcess(), &copy, 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
            return false;
    }
    UniqueHandle waited(copy);
    if (WaitForSingleObject(waited.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> guard(threadMutex_);
    // Only forget the handle of the thread that was waited for.
    if (thread_.valid() && WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0) thread_.reset();
    return true;
}

DWORD WINAPI ObserverHub::threadMain(void* self) {
    static_cast<ObserverHub*>(self)->run();
    return 0;
}

void ObserverHub::run() {
    writeLog(globalLogChannel(), kLogDebug, "Thread iniciando");
    for (;;) {
        if (stop_.load()) return;
        // "No watcher left, not running" is decided under the queue lock.
        if (set_.finishIfIdle()) return;
        std::vector<Watcher*> watched = set_.firstWatchers(kMaxWaitedWatchers);
        HANDLE handles[kMaxWaitedWatchers + 1];
        DWORD count = 0;
        handles[count++] = wake_.get();
        for (Watcher* w : watched) handles[count++] = static_cast<Observer*>(w)->event();
        DWORD r = WaitForMultipleObjects(count, handles, FALSE,
                                         restWaiting_ ? kRestRetryMs : INFINITE);
        if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT) {
            if (stop_.load()) return;
            deliver();
        } else if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
            Observer* observer = static_cast<Observer*>(watched[r - WAIT_OBJECT_0 - 1]);
            if (!observer->readingSelected) {
                // Connected and writable: from now on any data or a close ends the stream.
                observer->readingSelected = true;
                writeLog(globalLogChannel(), kLogDebug, "Conexão recebida para log");
                if (!observer->sink()->selectEvents(observer->event(), FD_READ | FD_CLOSE))
                    set_.destroyWatcher(observer);
            } else {
                set_.destroyWatcher(observer);
            }
        } else {
            Sleep(50);   // a handle went bad; look at the list again
        }
    }
}

void ObserverHub::deliver() {
    // Passes until one finds nothing new; each pass moves every watcher by one entry and
    // first pushes out the rest of any line that went out in part.
    for (;;) {
        if (stop_.load()) return;
        bool moved = false;
        bool rest = false;
        std::vector<Watcher*> all = set_.firstWatchers(static_cast<size_t>(-1));
        for (Watcher* w : all) {
            if (stop_.load()) return;
            Observer* observer = static_cast<Observer*>(w);
            RcString text;
            bool taken = false;
            bool alive = observer->sendRest();
            if (alive && set_.stepWatcher(w, text, taken)) {
                moved = true;
                // A full send buffer loses the line rather than holding the thread.
                if (taken && !text.isEmpty()) alive = observer->sendLine(text.c_str(), text.length());
            }
            if (!alive) {
                set_.destroyWatcher(observer);
                continue;
            }
            rest = rest || observer->hasRest();
        }
        restWaiting_ = rest;
        if (!moved) return;
    }
}

// --- process-wide set ------------------------------------------------------------------

void initEventQueues() {
    std::lock_guard<std::mutex> guard(g_globalHubMutex);
    if (!g_globalHub) g_globalHub = new ObserverHub(eventQueues());
}

bool shutdownEventQueues() { return eventQueues().shutdown(ObserverHub::kStopWaitMs); }
