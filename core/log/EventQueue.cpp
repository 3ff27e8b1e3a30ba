/*
 * Keeps named text-event queues in one registry under a single mutex, and delivers their entries
 * both to pull readers (read) and to push watchers that an observer thread advances one entry at a
 * time (stepWatcher). names_ and queues_ are parallel vectors kept sorted by key, so findLocked's
 * binary search also gives the insertion slot that insertLocked uses. Every entry gets an id from
 * one counter shared by all queues. That id is the cursor that readers pass back through lastId,
 * while a watcher's cursor is the entry pointer in position. post resets any watcher position that
 * points at an entry it drops, and shutdown stops the thread before it frees anything.
 */
#include "core/log/EventQueue.h"

#include <algorithm>
#include <cstring>

namespace {

bool nameHasWildcard(const RcString& name) { return name.find(":*") > 0; }

// The wildcard test comes first, so it decides before the name is compared. An empty wanted name
// matches only an empty poster; otherwise the poster must be byte-equal.
bool textMatches(const RcString& wanted, const RcString& poster) {
    if (nameHasWildcard(wanted)) return true;
    if (wanted.isEmpty()) return poster.isEmpty();
    return wanted == poster;
}

}  // namespace

EventQueueSet::~EventQueueSet() {
    std::lock_guard<std::mutex> guard(lock_);
    // Watchers still listed belong to a thread that never stopped: leave them alone.
    for (EventQueue* q : queues_) {
        bool used = false;
        for (Watcher* w : watchers_)
            if (w->queue == q) used = true;
        if (used) continue;
        // A queue still listed for a watcher is skipped here and is not freed.
        freeEntries(q);
        delete q;
    }
    queues_.clear();
    names_.clear();
}

void EventQueueSet::setControl(ObserverControl* control) {
    std::lock_guard<std::mutex> guard(lock_);
    control_ = control;
}

// The key cuts the name at its second colon: "SYSMON:cpu:x" gives "SYSMON:cpu", while "LOG" and
// "A:b" stay whole. A null name gives an empty key.
RcString EventQueueSet::queueKey(const char* name) {
    if (!name) return RcString();
    const char* first = strchr(name, ':');
    const char* second = first ? strchr(first + 1, ':') : nullptr;
    if (!second) return RcString(name);
    return RcString(name, static_cast<int>(second - name));
}

// This is a binary search with strcmp, matching the byte-wise order of names_. On a miss, *slot is
// the index where key would go to keep that order.
EventQueue* EventQueueSet::findLocked(const char* key, size_t* slot) const {
    size_t lo = 0, hi = names_.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strcmp(names_[mid].c_str(), key);
        if (c == 0) {
            if (slot) *slot = mid;
            return queues_[mid];
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    if (slot) *slot = lo;
    return nullptr;
}

// slot must come from findLocked under the same lock, or names_ loses its order and later searches
// miss.
EventQueue* EventQueueSet::insertLocked(const RcString& key, size_t slot) {
    EventQueue* q = new EventQueue;
    q->name = key;
    names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(slot), key);
    queues_.insert(queues_.begin() + static_cast<std::ptrdiff_t>(slot), q);
    return q;
}

void EventQueueSet::freeEntries(EventQueue* queue) {
    while (EventEntry* e = queue->entries.popFront()) delete e;
}

void EventQueueSet::removeQueueLocked(EventQueue* queue) {
    for (size_t i = 0; i < queues_.size(); ++i) {
        if (queues_[i] == queue) {
            queues_.erase(queues_.begin() + static_cast<std::ptrdiff_t>(i));
            names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    freeEntries(queue);
    delete queue;
}

// This also turns a queue first made implicitly (by getQueue or addWatcher) into a created one and
// overwrites its limit. A negative limit becomes 0, which means no limit.
EventQueue* EventQueueSet::createQueue(const char* name, int limit) {
    RcString key = queueKey(name);
    std::lock_guard<std::mutex> guard(lock_);
    size_t slot = 0;
    EventQueue* q = findLocked(key.c_str(), &slot);
    if (!q) q = insertLocked(key, slot);
    q->created = true;
    q->limit = limit < 0 ? 0 : limit;
    return q;
}

// An existing queue keeps its limit and its created flag; only a new one gets kImplicitQueueLimit.
EventQueue* EventQueueSet::getQueue(const char* name) {
    RcString key = queueKey(name);
    std::lock_guard<std::mutex> guard(lock_);
    size_t slot = 0;
    EventQueue* q = findLocked(key.c_str(), &slot);
    if (!q) {
        q = insertLocked(key, slot);
        q->limit = kImplicitQueueLimit;
    }
    return q;
}

EventQueue* EventQueueSet::findQueue(const char* name) const {
    RcString key = queueKey(name);
    std::lock_guard<std::mutex> guard(lock_);
    return findLocked(key.c_str(), nullptr);
}

void EventQueueSet::post(const char* name, const char* text, EventQueue* queue) {
    post(name, RcString(text), queue);
}

void EventQueueSet::post(const char* name, const RcString& text, EventQueue* queue) {
    RcString key = queueKey(name);
    EventEntry* entry = new EventEntry;
    entry->text = text;
    // The poster keeps the full name, sub-name included, so readers and watchers can filter on it
    // while the queue is found by its key.
    entry->poster = name;
    EventEntry* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A held queue is used while it is still registered under this name; one that
        // shutdown freed (its address may even belong to another queue by now) is
        // replaced by the queue of that name, if one was made again.
        EventQueue* q = nullptr;
        // find is checked before queue->name is read, so a pointer that is no longer registered is
        // never dereferenced.
        if (queue && std::find(queues_.begin(), queues_.end(), queue) != queues_.end() &&
            queue->name == key)
            q = queue;
        else
            q = findLocked(key.c_str(), nullptr);
        if (!q) {
            delete entry;
            return;
        }
        entry->id = ++lastId_;
        // A queue keeps one entry more than its limit.
        const bool full = q->limit != 0 && q->entries.count() > q->limit;
        q->entries.append(entry);
        if (full) {
            dropped = q->entries.popFront();
            // A watcher parked on the dropped entry goes back to null, so its next step starts at
            // the new head instead of following a freed entry.
            for (Watcher* w : watchers_)
                if (w->position == dropped) w->position = nullptr;
        }
        if (!watchers_.empty() && control_) control_->wake();
    }
    // The dropped entry is deleted only after the lock is released.
    delete dropped;
}

bool EventQueueSet::read(const char* name, int maxCount, int& lastId, RcString& text) {
    RcString wanted(name);
    RcString key = queueKey(name);
    std::lock_guard<std::mutex> guard(lock_);
    EventQueue* q = findLocked(key.c_str(), nullptr);
    // An unknown queue leaves lastId and text as they were.
    if (!q) return !text.isEmpty();
    using Entries = EventQueue::Entries;
    EventEntry* start = nullptr;
    if (lastId == 0) {
        start = q->entries.head();
    } else if (lastId > 0) {
        EventEntry* e = q->entries.tail();
        while (e && e->id != static_cast<uint32_t>(lastId)) e = Entries::previous(e);
        // When lastId is no longer in the queue (dropped, or never there), reading restarts from
        // the head.
        start = e ? Entries::next(e) : q->entries.head();
    } else {
        // |lastId|-th entry counting back from the tail (1 = the tail).
        long long back = -static_cast<long long>(lastId);
        EventEntry* e = q->entries.tail();
        // Worked example with ids 5, 6 and 7 and lastId -2: back is 2, e moves from 7 to 6, and
        // back becomes 1, so the read starts at 6. If back is larger than the count, e runs off to
        // null and the read starts from the head.
        while (e && back > 1) {
            e = Entries::previous(e);
            --back;
        }
        start = e ? e : q->entries.head();
    }
    // The count comes from the client as it was sent (MAX_MSGS, the web form's max_msgs): one
    // of 1 or less visits nothing (INT_MIN - 1 would overflow), and none visits more than the
    // queue holds.
    const int visits = maxCount <= 1 ? 0 : std::min(maxCount - 1, q->entries.count());
    int visited = 0;
    // Entries that do not match are still counted as visits and still advance lastId, so the next
    // call skips them.
    for (EventEntry* e = start; e && visited < visits; e = Entries::next(e), ++visited) {
        if (textMatches(wanted, e->poster)) text += e->text;
        lastId = static_cast<int>(e->id);
    }
    return !text.isEmpty();
}

void EventQueueSet::addWatcher(Watcher* watcher) {
    RcString key = queueKey(watcher->name.c_str());
    std::lock_guard<std::mutex> guard(lock_);
    size_t slot = 0;
    EventQueue* q = findLocked(key.c_str(), &slot);
    if (!q) {
        q = insertLocked(key, slot);
        q->limit = kImplicitQueueLimit;
    }
    // A null position makes the first stepWatcher start at the queue head, so the new watcher is
    // sent every entry the queue holds now.
    watcher->queue = q;
    watcher->position = nullptr;
    watchers_.append(watcher);
    if (!control_) return;
    if (threadRunning_) {
        control_->wake();
    } else {
        // A failed start leaves threadRunning_ false, so the next addWatcher tries again.
        threadRunning_ = control_->start();
    }
}

void EventQueueSet::destroyWatcher(Watcher* watcher) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        watchers_.remove(watcher);
        EventQueue* q = watcher->queue;
        watcher->queue = nullptr;
        watcher->position = nullptr;
        // Queues made by createQueue survive; an implicit queue is freed once no watcher refers to
        // it.
        if (q && !q->created) {
            bool shared = false;
            for (Watcher* w : watchers_)
                if (w->queue == q) shared = true;
            if (!shared) removeQueueLocked(q);
        }
    }
    delete watcher;
}

bool EventQueueSet::stepWatcher(Watcher* watcher, RcString& text, bool& taken) {
    taken = false;
    std::lock_guard<std::mutex> guard(lock_);
    EventQueue* q = watcher->queue;
    if (!q) return false;
    // The position advances even when the entry is not for this watcher. A true return without
    // taken tells the caller to step again.
    EventEntry* next = watcher->position ? EventQueue::Entries::next(watcher->position) : q->entries.head();
    if (!next) return false;
    watcher->position = next;
    if (nameHasWildcard(watcher->name) || next->poster == watcher->name) {
        text = next->text;
        taken = true;
    }
    return true;
}

// This runs under the same lock as addWatcher, so a watcher added after this returns true sees
// threadRunning_ false and starts a new thread.
bool EventQueueSet::finishIfIdle() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!watchers_.empty()) return false;
    threadRunning_ = false;
    return true;
}

// Only the pointers are copied; the watchers stay owned by the set.
std::vector<Watcher*> EventQueueSet::firstWatchers(size_t max) const {
    std::vector<Watcher*> out;
    std::lock_guard<std::mutex> guard(lock_);
    for (Watcher* w : watchers_) {
        if (out.size() >= max) break;
        out.push_back(w);
    }
    return out;
}

bool EventQueueSet::hasWatchers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !watchers_.empty();
}

int EventQueueSet::watcherCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return watchers_.count();
}

bool EventQueueSet::threadRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return threadRunning_;
}

int EventQueueSet::queueCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(queues_.size());
}

std::vector<uint32_t> EventQueueSet::entryIds(const char* name) const {
    std::vector<uint32_t> ids;
    RcString key = queueKey(name);
    std::lock_guard<std::mutex> guard(lock_);
    EventQueue* q = findLocked(key.c_str(), nullptr);
    if (q)
        for (EventEntry* e : q->entries) ids.push_back(e->id);
    return ids;
}

// The lock is not held during stop, so any call the thread makes into this set while it ends is
// not blocked.
bool EventQueueSet::shutdown(unsigned timeoutMs) {
    ObserverControl* control;
    {
        std::lock_guard<std::mutex> guard(lock_);
        control = control_;
    }
    // The thread may be sending outside the lock: it must be gone before anything it
    // uses is freed.
    if (control && !control->stop(timeoutMs)) return false;
    std::vector<Watcher*> watchers;
    std::vector<EventQueue*> queues;
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (Watcher* w = watchers_.popFront()) {
            w->queue = nullptr;
            w->position = nullptr;
            watchers.push_back(w);
        }
        threadRunning_ = false;
        // The registry is emptied under the lock; the watchers and queues moved out are deleted
        // after it is released.
        queues.swap(queues_);
        names_.clear();
    }
    for (Watcher* w : watchers) delete w;
    for (EventQueue* q : queues) {
        freeEntries(q);
        delete q;
    }
    return true;
}

EventQueueSet& eventQueues() {
    // Never destroyed: threads may still post while the process ends.
    static EventQueueSet* set = new EventQueueSet;
    return *set;
}

EventQueue* createEventQueue(const char* name, int limit) {
    return eventQueues().createQueue(name, limit);
}

EventQueue* getEventQueue(const char* name) { return eventQueues().getQueue(name); }

void postEvent(const char* name, const RcString& text, EventQueue* queue) {
    eventQueues().post(name, text, queue);
}

bool readEventQueue(const char* name, int maxCount, int& lastId, RcString& text) {
    return eventQueues().read(name, maxCount, lastId, text);
}
