/*
 * Keeps timers in a list guarded by a recursive mutex and fires the due ones from a worker thread.
 * Start, stop and the thread's end are coordinated through a second mutex and a condition
 * variable. Each tick reads the clock and returns at once when nothing is due before earliest_.
 * Otherwise it runs each due callback with the list lock released, recording the node in running_.
 * A setTimer or removeTimers from inside the callback then marks that node through runningRemoved_
 * instead of erasing it. After each callback the node is erased, rescheduled or kept, and
 * earliest_ is rebuilt as the smallest remaining due time.
 */
#include "core/timers/TimerList.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/text/LocalTime.h"

TimerEnvironment TimerEnvironment::standard() {
    TimerEnvironment env;
    env.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    env.toLocal = toLocalTime;
    env.fromLocal = fromLocalTime;
    // Only C++ exceptions are caught here; returning false makes tick report the id and drop the
    // timer.
    env.runCallback = [](TimerCallback cb, void* owner, uint32_t id) {
        try {
            cb(owner, id);
            return true;
        } catch (...) {
            return false;
        }
    };
    env.reportInvalidTimer = [](uint32_t) {};
    env.print = [](const char* text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    };
    env.runThreadBody = [](const std::function<void()>& body) { body(); };
    return env;
}

int64_t localMidnight(const TimerEnvironment& env, int64_t t) {
    std::tm tm{};
    // Without a local time, the day starts at the multiple of 86400 at or below t. The double
    // modulo handles negative t: for t = -1, t % 86400 is -1, the sum modulo 86400 is 86399, and
    // the result is -86400.
    if (!env.toLocal(t, tm)) return t - ((t % 86400) + 86400) % 86400;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // -1 makes fromLocal work out daylight saving for midnight itself, rather than keeping the
    // flag that was in force at t.
    tm.tm_isdst = -1;
    return env.fromLocal(tm);
}

int64_t nextLocalMidnight(const TimerEnvironment& env, int64_t t) {
    std::tm tm{};
    if (!env.toLocal(t, tm)) return t - ((t % 86400) + 86400) % 86400 + 86400;
    // Adding a day to the 31st relies on fromLocal's normalising to give the first of the next
    // month.
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return env.fromLocal(tm);
}

void formatCtime(const std::tm& tm, char out[26]) {
    formatCtimeText(tm, out);   // the same 24 characters as a log line's time
    out[kCtimeTextLength] = '\n';
    out[kCtimeTextLength + 1] = '\0';
}

TimerList::TimerList(TimerEnvironment env, int64_t startClock)
    : env_(std::move(env)), clock_(startClock) {}

TimerList::~TimerList() {
    stop();
    std::unique_lock<std::mutex> guard(threadLock_);
    // A thread left behind in a callback still uses this list: wait until it is gone.
    wake_.wait(guard, [this] { return !threadActive_; });
    if (thread_.joinable()) thread_.join();
}

bool TimerList::computeDue(uint32_t kind, uint32_t value, int64_t& due) const {
    switch (kind) {
    case kTimerAt:
        due = value;
        // An absolute time at or before the current clock is refused, so setTimer drops an
        // existing timer or does not add a new one.
        return due > clock_;
    case kTimerOnce:
    case kTimerRepeat:
        due = clock_ + value;
        return true;
    case kTimerDaily:
        // This uses the real current time, not clock_. If today's midnight plus value has already
        // passed, the timer is due at once and fires on the next tick.
        due = localMidnight(env_, env_.now()) + value;
        return true;
    default:
        return false;
    }
}

void TimerList::lowerEarliest(int64_t due) {
    // earliest_ only ever falls here; tick raises it again when it rebuilds it.
    if (due < earliest_) earliest_ = due;
}

TimerList::Iter TimerList::find(void* owner, uint32_t id) {
    for (Iter it = nodes_.begin(); it != nodes_.end(); ++it)
        if (it->owner == owner && it->id == id) return it;
    return nodes_.end();
}

void TimerList::removeNode(Iter it) {
    // The running node cannot be erased because tick still holds an iterator to it; tick erases it
    // once the callback returns.
    if (isRunning(it))
        runningRemoved_ = true;   // the thread frees it when the callback returns
    else
        nodes_.erase(it);
}

bool TimerList::setTimer(void* owner, TimerCallback callback, uint32_t id, uint32_t kind,
                         uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Iter it = find(owner, id);
    if (it != nodes_.end()) {
        int64_t due = 0;
        // An existing timer whose new kind is 0, or whose due time is refused, is removed, and the
        // call returns false.
        if (kind != kTimerRemove && computeDue(kind, value, due)) {
            it->kind = kind;
            it->value = value;
            it->due = due;
            it->callback = callback;
            if (isRunning(it)) runningRemoved_ = false;   // set again from its own callback
            lowerEarliest(due);
            return true;
        }
        removeNode(it);
        return false;
    }
    if (kind == kTimerRemove) return false;
    int64_t due = 0;
    if (!computeDue(kind, value, due)) return false;
    nodes_.push_back(Node{owner, id, kind, value, due, callback});
    lowerEarliest(due);
    return true;
}

void TimerList::removeTimers(void* owner) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (Iter it = nodes_.begin(); it != nodes_.end();) {
        // next is taken first, because removeNode may erase the node that it points to.
        Iter next = std::next(it);
        if (it->owner == owner) removeNode(it);
        it = next;
    }
}

bool TimerList::stopRequested() {
    std::lock_guard<std::mutex> guard(threadLock_);
    return stopFlag_;
}

void TimerList::tick() {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    clock_ = env_.now();
    // earliest_ starts at 0, so the first tick always walks the list.
    if (earliest_ > clock_) return;
    // Reset to the maximum and lowered by every node that is kept, so after the walk it holds the
    // smallest remaining due time.
    earliest_ = kTimerNothingDue;
    runningRemoved_ = false;
    for (Iter it = nodes_.begin(); it != nodes_.end();) {
        if (it->due > clock_) {
            lowerEarliest(it->due);
            ++it;
            continue;
        }
        // Checked before each firing, so a stop halts a tick that has several due timers between
        // two callbacks.
        if (stopRequested()) {
            // Stopping: fire nothing more, but keep the next tick (if any) looking at the rest.
            earliest_ = 0;
            break;
        }
        running_ = it;
        hasRunning_ = true;
        TimerCallback callback = it->callback;
        void* owner = it->owner;
        uint32_t id = it->id;
        // While unlocked, other calls may change the list. std::list erase invalidates only the
        // erased node, and removeNode never erases the running one, so it stays valid.
        guard.unlock();
        bool completed = env_.runCallback(callback, owner, id);
        guard.lock();
        hasRunning_ = false;
        if (!completed) {
            env_.reportInvalidTimer(id);
            it = nodes_.erase(it);
            runningRemoved_ = false;
            continue;
        }
        if (runningRemoved_) {
            it = nodes_.erase(it);
            runningRemoved_ = false;
            continue;
        }
        if (it->kind == kTimerRepeat) {
            // Repeats are rescheduled from this tick's clock, not from the old due time. A
            // 60-second timer due at 100 that fires on the tick at 102 is next due at 162.
            it->due = clock_ + it->value;
        } else if (it->kind == kTimerDaily) {
            int64_t midnight = nextLocalMidnight(env_, clock_);
            it->due = midnight + it->value;
            char text[64];
            char stamp[26];
            std::tm tm{};
            if (env_.toLocal(clock_, tm)) {
                formatCtime(tm, stamp);
                std::snprintf(text, sizeof text, "Current Timer Daily: %s\n", stamp);
                env_.print(text);
            }
            if (env_.toLocal(midnight, tm)) {
                formatCtime(tm, stamp);
                std::snprintf(text, sizeof text, "Next Timer Daily: %s\n", stamp);
                env_.print(text);
            }
        }
        // Once and At timers still have a due time at or before the clock and are erased here, as
        // is a Repeat with value 0. A callback that set its own timer to a future time keeps it.
        if (it->due <= clock_) {
            it = nodes_.erase(it);
            continue;
        }
        lowerEarliest(it->due);
        ++it;
    }
}

bool TimerList::start() {
    std::lock_guard<std::mutex> guard(threadLock_);
    // threadActive_ stays true until threadMain ends, even after a detach. A new thread therefore
    // cannot start while an old one is still inside a callback.
    if (threadActive_) return false;
    if (thread_.joinable()) thread_.join();   // finished after a timed-out stop
    stopFlag_ = false;
    threadActive_ = true;
    try {
        thread_ = std::thread([this] { threadMain(); });
    } catch (const std::exception&) {
        threadActive_ = false;
        return false;
    }
    return true;
}

bool TimerList::stop() {
    std::unique_lock<std::mutex> guard(threadLock_);
    // stopFlag_ stays set until the next start(), so a second stop returns false.
    if (stopFlag_) return false;
    stopFlag_ = true;
    wake_.notify_all();
    if (!thread_.joinable()) return true;
    // A thread cannot join itself, so a stop issued from within a callback detaches it instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();   // asked from a callback: the thread leaves after it returns
        return true;
    }
    // threadActive_ is cleared only at the very end of threadMain, which then notifies wake_.
    bool finished = wake_.wait_for(guard, std::chrono::milliseconds(env_.stopWaitMs),
                                   [this] { return !threadActive_; });
    if (finished)
        thread_.join();
    else
        thread_.detach();   // still inside a callback; it ends when that returns
    return true;
}

bool TimerList::running() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    return threadActive_;
}

void TimerList::threadMain() {
    env_.runThreadBody([this] {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(threadLock_);
                // Sleeps tickMs between ticks, but wakes at once when stop() notifies.
                wake_.wait_for(guard, std::chrono::milliseconds(env_.tickMs),
                               [this] { return stopFlag_; });
                if (stopFlag_) break;
            }
            tick();
        }
    });
    {
        // Timers still set when the thread ends are dropped. earliest_ = 0 makes the first tick of
        // a later thread walk the list.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        nodes_.clear();
        hasRunning_ = false;
        runningRemoved_ = false;
        earliest_ = 0;
    }
    std::lock_guard<std::mutex> guard(threadLock_);
    threadActive_ = false;
    wake_.notify_all();
}

int64_t TimerList::clock() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return clock_;
}

int64_t TimerList::earliestDue() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return earliest_;
}

size_t TimerList::size() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return nodes_.size();
}

bool TimerList::has(void* owner, uint32_t id) const {
    return dueTime(owner, id) >= 0;
}

int64_t TimerList::dueTime(void* owner, uint32_t id) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const Node& n : nodes_)
        if (n.owner == owner && n.id == id) return n.due;
    return -1;
}
