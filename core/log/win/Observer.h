// Push watchers of the event queues and the one thread that serves them all.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/EventQueue.h"
#include "core/log/win/ObserverSink.h"
#include "core/sys/win/Handles.h"

// A watcher with its connection and the event the observer thread waits on.
class Observer : public Watcher {
public:
    Observer(const char* name, std::unique_ptr<ObserverSink> sink);
    ~Observer() override;   // closes the connection, then the event

    bool ready() const { return event_.valid() && sink_ != nullptr; }
    ObserverSink* sink() const { return sink_.get(); }
    HANDLE event() const { return event_.get(); }

    // Sends a line so that the client only ever sees whole lines: what a short write
    // leaves is kept and goes out before anything else, and a line that finds such a rest
    // still waiting is dropped whole (as is a line that meets a full send buffer). False
    // when the connection failed.
    bool sendLine(const char* data, int length);
    // Pushes out the rest of a line that went out in part; false when the connection failed.
    bool sendRest();
    bool hasRest() const { return !rest_.empty(); }

private:
    // Writes until the sink took everything or would block; `taken` counts the bytes.
    bool pushOut(const char* data, int length, int& taken);

    std::unique_ptr<ObserverSink> sink_;
    UniqueHandle event_;   // auto-reset
    std::string rest_;     // unsent end of a line; observer thread only
};

// Hands a connection to a new watcher of the named queue; the set owns it from then on.
// False (and the connection closed) when the watcher cannot be made.
bool startObserver(const char* name, std::unique_ptr<ObserverSink> sink,
                   EventQueueSet& set = eventQueues());
// The same for a plain Winsock socket (owned from here on).
bool startSocketObserver(const char* name, SOCKET socket);

// The observer thread of one EventQueueSet.
class ObserverHub : public ObserverControl {
public:
    static constexpr unsigned kStopWaitMs = 5000;
    // Watches at most this many connections at once (the wake-up event takes one slot).
    static constexpr size_t kMaxWaitedWatchers = 19;
    // While a watcher holds the rest of a line, delivery is tried again this often.
    static constexpr unsigned kRestRetryMs = 50;

    explicit ObserverHub(EventQueueSet& set);
    // Detaches from the set and stops the thread (bounded wait).
    ~ObserverHub() override;
    ObserverHub(const ObserverHub&) = delete;
    ObserverHub& operator=(const ObserverHub&) = delete;

    bool start() override;
    void wake() override;
    bool stop(unsigned timeoutMs) override;

private:
    static DWORD WINAPI threadMain(void* self);
    void run();
    void deliver();

    EventQueueSet& set_;
    UniqueHandle wake_;          // auto-reset, not signalled at creation
    std::mutex threadMutex_;     // guards thread_
    UniqueHandle thread_;
    std::atomic<bool> stop_{false};
    bool restWaiting_ = false;   // some watcher holds a rest; observer thread only
};
