// The process's timer list and the thread that fires it.
//
// A timer belongs to an owner (an opaque pointer) and has a 32-bit id; setting the same
// (owner, id) again replaces it. Callbacks run on the timer thread one at a time, without
// the list lock held, and may set or remove timers themselves (their own included).
//
// Everything the list needs from the outside world - the wall clock, the local-time
// conversion, the guard around a callback, the log and standard output - comes in through
// TimerEnvironment, so that tests can drive the clock and the time zone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

using TimerCallback = void (*)(void* owner, uint32_t id);

enum TimerKind : uint32_t {
    kTimerRemove = 0,   // setting kind 0 removes the timer
    kTimerAt = 1,       // value: absolute time (seconds since 1970); fires once
    kTimerOnce = 2,     // value: seconds from now; fires once
    kTimerRepeat = 3,   // value: seconds; fires every value seconds
    kTimerDaily = 4,    // value: seconds after local midnight; fires daily
};

// Latest time the list waits for when nothing is due.
constexpr int64_t kTimerNothingDue = 2147483647;

struct TimerEnvironment {
    // Seconds since 1970.
    std::function<int64_t()> now;
    // localtime: false when the time cannot be converted.
    std::function<bool(int64_t, std::tm&)> toLocal;
    // mktime: normalises the fields (a day past the month's end is the next month) and takes
    // tm_isdst = -1 as "find out".
    std::function<int64_t(std::tm&)> fromLocal;
    // Runs callback(owner, id); false when the callback crashed.
    std::function<bool(TimerCallback, void*, uint32_t)> runCallback;
    // Reports a crashed callback whose timer was dropped.
    std::function<void(uint32_t id)> reportInvalidTimer;
    // Writes a line to standard output.
    std::function<void(const char*)> print;
    // Runs the thread's loop; the Windows build guards it and writes a crash dump.
    std::function<void(const std::function<void()>&)> runThreadBody;
    int tickMs = 2000;        // pause between ticks
    int stopWaitMs = 6000;    // how long stop() waits for the thread

    // Wall clock, the process's local time (core/text/LocalTime.h), callbacks run bare (a C++ exception counts as a
    // crash), standard output; no report.
    static TimerEnvironment standard();
};

// Local midnight of the day that holds t, and the next day's local midnight (computed from
// the calendar, so a day with a daylight-saving change has 23 or 25 hours).
int64_t localMidnight(const TimerEnvironment& env, int64_t t);
int64_t nextLocalMidnight(const TimerEnvironment& env, int64_t t);

// The 24 characters of ctime ("Wed Jun 30 21:49:08 1993", the day of month padded as the
// platform's C library pads it) plus "\n"; out holds 26 bytes.
void formatCtime(const std::tm& tm, char out[26]);

class TimerList {
public:
    // startClock: the timer clock until the first tick (the process start time).
    TimerList(TimerEnvironment env, int64_t startClock);
    ~TimerList();
    TimerList(const TimerList&) = delete;
    TimerList& operator=(const TimerList&) = delete;

    // Sets, replaces or (kind 0, or a refused due time) removes the timer (owner, id).
    // True when the timer stands after the call.
    bool setTimer(void* owner, TimerCallback callback, uint32_t id, uint32_t kind, uint32_t value);
    // Removes every timer of the owner.
    void removeTimers(void* owner);

    // One tick of the thread: the clock becomes the current time and every due timer fires.
    void tick();

    // The thread. start() is refused while a thread still runs; stop() sets the stop flag and
    // waits at most stopWaitMs (a thread stuck in a callback is left to finish on its own;
    // it fires nothing more). stop() returns false when the flag was already set.
    bool start();
    bool stop();
    bool running() const;

    // Inspection.
    int64_t clock() const;
    int64_t earliestDue() const;
    size_t size() const;
    bool has(void* owner, uint32_t id) const;
    int64_t dueTime(void* owner, uint32_t id) const;   // -1 when absent

private:
    struct Node {
        void* owner;
        uint32_t id;
        uint32_t kind;
        uint32_t value;
        int64_t due;
        TimerCallback callback;
    };
    using Iter = std::list<Node>::iterator;

    bool computeDue(uint32_t kind, uint32_t value, int64_t& due) const;
    void lowerEarliest(int64_t due);
    void removeNode(Iter it);
    bool isRunning(Iter it) const { return hasRunning_ && it == running_; }
    Iter find(void* owner, uint32_t id);
    void threadMain();
    bool stopRequested();

    TimerEnvironment env_;

    // Guards the list, the clock, the earliest due time and the running node. Recursive, as
    // the report of a crashed callback runs under it.
    mutable std::recursive_mutex lock_;
    std::list<Node> nodes_;
    int64_t clock_;
    int64_t earliest_ = 0;
    Iter running_;
    bool hasRunning_ = false;
    bool runningRemoved_ = false;

    // Guards the thread's state.
    mutable std::mutex threadLock_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stopFlag_ = false;
    bool threadActive_ = false;   // started and not yet finished (joined or detached)
};
