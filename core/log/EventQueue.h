// Named in-memory queues of text events ("LOG", "SYSMON:..."), read by pull readers
// (readEventQueue, READ_LOG) and by push watchers (observers) that a single observer
// thread serves. This part is portable; the observer thread and its sockets live in
// core/log/win/.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/containers/IntrusiveList.h"
#include "core/text/RcString.h"

struct EventEntry {
    ListLinks<EventEntry> links;
    uint32_t id = 0;
    RcString text;      // as posted, line end included
    RcString poster;    // the name given to the post
};

class EventQueue {
public:
    using Entries = IntrusiveList<EventEntry, &EventEntry::links>;

    RcString name;              // the map key (first two colon-separated parts)
    bool created = false;       // made by createEventQueue (kept until shutdown)
    Entries entries;            // oldest first
    int limit = 50;             // entries before the oldest is dropped; 0 = no limit
};

constexpr int kImplicitQueueLimit = 50;
constexpr int kLogQueueLimit = 80;

// The portable half of an observer: its place in the watcher list and in its queue.
// Every member is guarded by the owning EventQueueSet's lock, except readingSelected,
// which only the observer thread touches.
class Watcher {
public:
    explicit Watcher(const char* name) : name(name) {}
    virtual ~Watcher() = default;

    ListLinks<Watcher> links;
    EventEntry* position = nullptr;   // last entry sent; null = none
    RcString name;                    // as requested (may carry a sub-name or ":*")
    EventQueue* queue = nullptr;      // found (or made) when the watcher was added
    bool readingSelected = false;
};

// Drives the thread that serves watchers; implemented by the platform part.
class ObserverControl {
public:
    virtual ~ObserverControl() = default;
    // Called under the queue lock: start the thread (none runs; false when it cannot be
    // started) or wake it.
    virtual bool start() = 0;
    virtual void wake() = 0;
    // Sets the stop flag, wakes the thread and waits for its end up to timeoutMs.
    // True when no thread runs any more.
    virtual bool stop(unsigned timeoutMs) = 0;
};

// Queue registry, watcher list and the entry id counter, under one lock.
class EventQueueSet {
public:
    EventQueueSet() = default;
    ~EventQueueSet();
    EventQueueSet(const EventQueueSet&) = delete;
    EventQueueSet& operator=(const EventQueueSet&) = delete;

    void setControl(ObserverControl* control);

    EventQueue* createQueue(const char* name, int limit);
    EventQueue* getQueue(const char* name);
    // Posts to the queue given (while it is still registered under that name) or else
    // the queue of that name; an unknown name posts nothing.
    void post(const char* name, const RcString& text, EventQueue* queue = nullptr);
    void post(const char* name, const char* text, EventQueue* queue = nullptr);
    // Appends the texts of entries newer than lastId (see readEventQueue).
    bool read(const char* name, int maxCount, int& lastId, RcString& text);

    // Watchers. addWatcher hands the watcher to the set (it is destroyed by
    // destroyWatcher or shutdown).
    void addWatcher(Watcher* watcher);
    // Unlinks and deletes the watcher; an implicitly made queue that no other watcher
    // uses any more goes with its entries.
    void destroyWatcher(Watcher* watcher);
    // One delivery step: moves the watcher to the entry after its position. Returns
    // false when there is none; `taken` says whether its text is for this watcher.
    bool stepWatcher(Watcher* watcher, RcString& text, bool& taken);
    // Under the lock: when no watcher is left, marks the thread as not running.
    bool finishIfIdle();
    std::vector<Watcher*> firstWatchers(size_t max) const;
    bool hasWatchers() const;

    // Stops the thread (bounded wait); when it ended, destroys every watcher and frees
    // every queue. False (and nothing freed) when the thread did not end in time.
    bool shutdown(unsigned timeoutMs);

    // Introspection.
    int queueCount() const;
    EventQueue* findQueue(const char* name) const;
    std::vector<uint32_t> entryIds(const char* name) const;
    int watcherCount() const;
    bool threadRunning() const;

    // The map key of a name: everything from its second ':' on cut off.
    static RcString queueKey(const char* name);

private:
    EventQueue* findLocked(const char* key, size_t* slot) const;
    EventQueue* insertLocked(const RcString& key, size_t slot);
    void removeQueueLocked(EventQueue* queue);
    static void freeEntries(EventQueue* queue);

    mutable std::mutex lock_;
    std::vector<RcString> names_;        // sorted byte-wise
    std::vector<EventQueue*> queues_;    // parallel to names_
    IntrusiveList<Watcher, &Watcher::links> watchers_;
    uint32_t lastId_ = 0;
    bool threadRunning_ = false;
    ObserverControl* control_ = nullptr;
};

EventQueueSet& eventQueues();

// Sets up the queues and the observer thread's wake-up (platform part).
void initEventQueues();
EventQueue* createEventQueue(const char* name, int limit);
EventQueue* getEventQueue(const char* name);
void postEvent(const char* name, const RcString& text, EventQueue* queue = nullptr);
// Entries after lastId (0: from the head; < 0: the |lastId| newest), visiting at most
// maxCount - 1 of them (none for a maxCount of 1 or less); a text is appended when the
// name holds ":*", when both the name and the poster are empty, or when the poster equals
// the name. lastId becomes the id of the last visited entry. True when `text` is non-empty
// afterwards.
bool readEventQueue(const char* name, int maxCount, int& lastId, RcString& text);
// Stops the observer thread, destroys every watcher, frees every queue (platform part).
bool shutdownEventQueues();
