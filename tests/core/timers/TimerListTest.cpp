/*
 * Tests TimerList against a fake environment whose clock moves only when a test sets it, so every
 * due time can be checked exactly. setTimer schedules a timer, tick fires what is due and
 * reschedules repeating and daily timers, and dueTime, has, size and earliestDue read the result.
 * Callbacks are plain functions, so they reach the recorder, the list under test and the gate
 * through globals that each fixture sets in SetUp and clears in TearDown. The last tests run the
 * list's own thread on the standard environment with a 10 ms tick to check start, stop and their
 * time bounds.
 */
#include "core/timers/TimerList.h"
#include "core/timers/FakeTimerEnvironment.h"
#include "support/TestThreads.h"
#include "support/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

// A June day: local time is UTC+2 (the change lies in March).
const int64_t kJune14h = utcTime(2026, 6, 10, 12, 0, 0);   // 14:00 local

// Collects the owner and id of each firing under a mutex, because in the thread tests callbacks
// run on the timer thread while the test thread reads the counts.
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<void*, uint32_t>> fired;
    void add(void* owner, uint32_t id) {
        std::lock_guard<std::mutex> g(lock);
        fired.emplace_back(owner, id);
    }
    size_t count(uint32_t id) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        // The comparison adds 1 or 0, so this counts firings of the id across all owners.
        for (auto& f : fired) n += f.second == id;
        return n;
    }
};

// Callbacks get only an owner and an id, so these globals are how they reach the recorder and the
// list under test.
Recorder* gRecorder = nullptr;
TimerList* gList = nullptr;

void record(void* owner, uint32_t id) { gRecorder->add(owner, id); }

class TimerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        st = std::make_shared<FakeTimerState>();
        // 01:00 UTC on March 29 is 02:00 local at UTC+1, so June lies after the change and
        // kJune14h reads as 14:00 local.
        st->dstStart = utcTime(2026, 3, 29, 1, 0, 0);
        st->now = kJune14h;
        // The list's start instant equals the fake clock, so one-shot and repeating due times in
        // these tests are offsets from kJune14h.
        list = std::make_unique<TimerList>(fakeTimerEnvironment(st), kJune14h);
        gRecorder = &rec;
        gList = list.get();
    }
    void TearDown() override {
        // The list is destroyed while the globals still point at live objects.
        list.reset();
        gList = nullptr;
        gRecorder = nullptr;
    }
    // Firing happens only here: the fake clock moves, then one tick runs on the calling thread.
    void advanceAndTick(int64_t seconds) {
        st->now += seconds;
        list->tick();
    }

    std::shared_ptr<FakeTimerState> st;
    std::unique_ptr<TimerList> list;
    Recorder rec;
    int ownerA = 0, ownerB = 0;
};

TEST_F(TimerListTest, WorksOutTheFirstDueTimeOfEveryKind) {
    const int64_t clock = kJune14h;
    // Daily values are seconds after this local midnight, so 3600 gives 23:00 UTC on June 9,
    // already past at 12:00 UTC, and the timer is expected to be due at once rather than tomorrow.
    const int64_t midnight = utcTime(2026, 6, 9, 22, 0, 0);   // local midnight of June 10
    // Each case gives a kind and value, whether setTimer should accept it, and the expected due
    // time, with -1 meaning no timer is held: an absolute kTimerAt must lie strictly after the
    // clock, and kTimerRemove and the unknown kind 9 are refused.
    struct Case {
        uint32_t kind;
        uint32_t value;
        bool stands;
        int64_t due;
    } cases[] = {
        {kTimerAt, static_cast<uint32_t>(clock + 100), true, clock + 100},
        {kTimerAt, static_cast<uint32_t>(clock), false, -1},
        {kTimerAt, static_cast<uint32_t>(clock - 5), false, -1},
        {kTimerOnce, 30, true, clock + 30},
        {kTimerRepeat, 3600, true, clock + 3600},
        {kTimerDaily, 3600, true, midnight + 3600},
        {kTimerDaily, 20 * 3600, true, midnight + 20 * 3600},
        {kTimerRemove, 10, false, -1},
        {9, 10, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
        // A fresh list per case, so each setting is judged on an empty list and the fixture's list
        // stays untouched.
        TimerList fresh(fakeTimerEnvironment(st), clock);
        EXPECT_EQ(c.stands, fresh.setTimer(&ownerA, record, 7, c.kind, c.value));
        EXPECT_EQ(c.due, fresh.dueTime(&ownerA, 7));
    }
}

TEST_F(TimerListTest, RefusedOrKindZeroSettingRemovesTheExistingTimer) {
    for (uint32_t kind : {0u, 1u, 9u}) {
        SCOPED_TRACE(kind);
        // Each refused setting must remove the timer set here, so every round starts from the same
        // state.
        ASSERT_TRUE(list->setTimer(&ownerA, record, 1, kTimerRepeat, 60));
        EXPECT_FALSE(list->setTimer(&ownerA, record, 1, kind, 5));   // kind 1: 5 is long past
        EXPECT_FALSE(list->has(&ownerA, 1));
    }
}

TEST_F(TimerListTest, SettingAgainReplacesTheTimerOfTheSameOwnerAndId) {
    // Owner and id together identify a timer: the third call replaces ownerA's timer 1, while
    // ownerB's timer with the same id stays.
    list->setTimer(&ownerA, record, 1, kTimerRepeat, 60);
    list->setTimer(&ownerB, record, 1, kTimerRepeat, 60);
    list->setTimer(&ownerA, record, 1, kTimerOnce, 10);
    EXPECT_EQ(2u, list->size());
    EXPECT_EQ(kJune14h + 10, list->dueTime(&ownerA, 1));
    EXPECT_EQ(kJune14h + 60, list->dueTime(&ownerB, 1));
}

TEST_F(TimerListTest, OneShotTimersFireOnceAndRepeatingTimersComeBack) {
    list->setTimer(&ownerA, record, 1, kTimerOnce, 10);
    list->setTimer(&ownerA, record, 2, kTimerRepeat, 10);
    list->setTimer(&ownerA, record, 3, kTimerAt, static_cast<uint32_t>(kJune14h + 10));
    // At +5 nothing is due; at +12 all three timers, due at +10, fire once.
    advanceAndTick(5);
    EXPECT_TRUE(rec.fired.empty());
    advanceAndTick(7);   // clock = start + 12
    EXPECT_EQ(1u, rec.count(1));
    EXPECT_EQ(1u, rec.count(2));
    EXPECT_EQ(1u, rec.count(3));
    EXPECT_FALSE(list->has(&ownerA, 1));
    EXPECT_FALSE(list->has(&ownerA, 3));
    // The repeating timer counts from +12, the clock of the tick that fired it, so it is due at
    // +22 rather than +20.
    EXPECT_EQ(kJune14h + 22, list->dueTime(&ownerA, 2));   // from the tick's clock
    EXPECT_EQ(kJune14h + 22, list->earliestDue());
    // At +22 only the repeating timer is due again.
    advanceAndTick(10);
    EXPECT_EQ(2u, rec.count(2));
    EXPECT_EQ(1u, rec.count(1));
}

TEST_F(TimerListTest, RepeatingTimerSetAtStartFiresAtTheFirstTickAfterItsInterval) {
    const int64_t start = kJune14h - 50;   // the process started a little earlier
    TimerList fresh(fakeTimerEnvironment(st), start);
    fresh.setTimer(&ownerA, record, 4097, kTimerRepeat, 3600);
    // The first due time counts from the start instant given to the constructor, not from the fake
    // clock, which is 50 s later.
    EXPECT_EQ(start + 3600, fresh.dueTime(&ownerA, 4097));
    st->now = start + 3599;
    fresh.tick();
    EXPECT_EQ(0u, rec.count(4097));
    st->now = start + 3601;
    fresh.tick();
    EXPECT_EQ(1u, rec.count(4097));
    // Rescheduled from the firing tick's clock, start+3601, so the next due time is one second
    // past start+7200.
    EXPECT_EQ(start + 3601 + 3600, fresh.dueTime(&ownerA, 4097));
}

TEST_F(TimerListTest, DailyTimerSetAfterItsHourFiresNowThenDailyAtThatLocalHour) {
    // 14:00 local, daily at 01:00: due already today, so the next tick fires it.
    list->setTimer(&ownerA, record, 5, kTimerDaily, 3600);
    // The tick at 14:00:02 local fires the overdue daily timer.
    advanceAndTick(2);
    EXPECT_EQ(1u, rec.count(5));
    EXPECT_EQ(utcTime(2026, 6, 10, 23, 0, 0), list->dueTime(&ownerA, 5));   // 01:00 local
    // The tick prints two lines through env.print, the current time and the next local midnight,
    // each in the ctime layout followed by one more newline.
    ASSERT_EQ(2u, st->printed.size());
    EXPECT_EQ("Current Timer Daily: Wed Jun 10 14:00:02 2026\n\n", st->printed[0]);
    EXPECT_EQ("Next Timer Daily: Thu Jun 11 00:00:00 2026\n\n", st->printed[1]);
    // One second after the new due time, the timer fires and moves on by exactly one local day.
    st->now = utcTime(2026, 6, 10, 23, 0, 1);
    list->tick();
    EXPECT_EQ(2u, rec.count(5));
    EXPECT_EQ(utcTime(2026, 6, 11, 23, 0, 0), list->dueTime(&ownerA, 5));
}

TEST_F(TimerListTest, DailyTimerKeepsItsLocalHourAcrossTheDaylightSavingChange) {
    // March 28 is a 24-hour day at UTC+1; March 29 has 23 hours (02:00 becomes 03:00).
    st->now = utcTime(2026, 3, 27, 20, 0, 0);   // 21:00 local on the 27th
    TimerList daily(fakeTimerEnvironment(st), st->now);
    daily.setTimer(&ownerA, record, 5, kTimerDaily, 3600);   // 01:00 local
    daily.tick();                                          // due since 01:00 today
    EXPECT_EQ(utcTime(2026, 3, 28, 0, 0, 0), daily.dueTime(&ownerA, 5));   // 01:00 at UTC+1
    st->now = utcTime(2026, 3, 28, 0, 0, 1);
    daily.tick();
    EXPECT_EQ(utcTime(2026, 3, 29, 0, 0, 0), daily.dueTime(&ownerA, 5));   // 01:00, still UTC+1
    st->now = utcTime(2026, 3, 29, 0, 0, 1);
    daily.tick();
    // The next local midnight is 23 hours after the previous one; 01:00 on the 30th is
    // 23:00 UTC on the 29th.
    EXPECT_EQ(utcTime(2026, 3, 29, 23, 0, 0), daily.dueTime(&ownerA, 5));
    st->now = utcTime(2026, 3, 29, 23, 0, 1);
    daily.tick();
    // Four firings: the catch-up tick on the 27th and one each at 01:00 local on the 28th, 29th
    // and 30th.
    EXPECT_EQ(4u, rec.count(5));
}

// Removes its own timer from inside the tick through the global list while that timer is firing.
void removeOwnTimer(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->setTimer(owner, removeOwnTimer, id, kTimerRemove, 0);
}

// Removes every timer of its owner, including the one that is firing.
void removeAllOfOwner(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->removeTimers(owner);
}

// Removes its timer, then sets it again as a one-shot; the test expects the new setting to survive
// the removal.
void setOwnAgain(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->setTimer(owner, setOwnAgain, id, kTimerRemove, 0);
    gList->setTimer(owner, setOwnAgain, id, kTimerOnce, 500);
}

// Removes timer 2 of the same owner while both are due in the same tick.
void removeTimerTwo(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->setTimer(owner, record, 2, kTimerRemove, 0);
}

// Adds timer 9 while the tick is walking the list.
void addTimerNine(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->setTimer(owner, record, 9, kTimerOnce, 100);
}

// Marks its own timer for removal, then throws; the tick is expected to catch the exception and
// report the id through reportInvalidTimer.
void removeSelfThenThrow(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    gList->setTimer(owner, removeSelfThenThrow, id, kTimerRemove, 0);
    throw std::runtime_error("callback fault");
}

TEST_F(TimerListTest, CallbackThatRemovesItsOwnTimerIsFreedAfterItReturns) {
    // Runs both removing callbacks in turn; ownerB's timers are removed at the end of each round,
    // so the next round starts empty and the final size check shows nothing is left behind.
    for (TimerCallback cb : {removeOwnTimer, removeAllOfOwner}) {
        list->setTimer(&ownerA, cb, 1, kTimerRepeat, 10);
        list->setTimer(&ownerB, record, 2, kTimerRepeat, 10);
        advanceAndTick(11);
        EXPECT_FALSE(list->has(&ownerA, 1));
        EXPECT_TRUE(list->has(&ownerB, 2));
        advanceAndTick(11);
        EXPECT_EQ(2u, rec.count(2));   // the other timer keeps firing
        list->removeTimers(&ownerB);
        rec.fired.clear();
    }
    EXPECT_EQ(0u, list->size());
}

TEST_F(TimerListTest, CallbackThatRemovesAndSetsItsOwnTimerKeepsIt) {
    list->setTimer(&ownerA, setOwnAgain, 1, kTimerOnce, 10);
    advanceAndTick(11);
    EXPECT_EQ(1u, rec.count(1));
    // st->now is the firing tick's clock, so the new one-shot is due 500 s after that tick.
    EXPECT_EQ(st->now + 500, list->dueTime(&ownerA, 1));
}

TEST_F(TimerListTest, CallbackThatRemovesAnotherTimerStopsItFromFiring) {
    list->setTimer(&ownerA, removeTimerTwo, 1, kTimerOnce, 10);
    list->setTimer(&ownerA, record, 2, kTimerOnce, 10);
    // Both are due in this tick; the test expects timer 1, set first, to run before timer 2, so it
    // removes timer 2 before timer 2 fires.
    advanceAndTick(11);
    EXPECT_EQ(1u, rec.count(1));
    EXPECT_EQ(0u, rec.count(2));
    EXPECT_EQ(0u, list->size());
}

TEST_F(TimerListTest, CallbackThatAddsATimerLeavesItScheduled) {
    list->setTimer(&ownerA, addTimerNine, 1, kTimerOnce, 10);
    advanceAndTick(11);
    // Set during the tick, so earliestDue must already include the new timer.
    EXPECT_EQ(st->now + 100, list->dueTime(&ownerA, 9));
    EXPECT_EQ(st->now + 100, list->earliestDue());
    advanceAndTick(101);
    EXPECT_EQ(1u, rec.count(9));
}

TEST_F(TimerListTest, CrashedCallbackLosesItsTimerAndLeavesTheOthersAlone) {
    list->setTimer(&ownerA, removeSelfThenThrow, 1, kTimerRepeat, 10);
    list->setTimer(&ownerB, record, 2, kTimerRepeat, 10);
    // Timer 1 removes itself and then throws; timer 2 must still fire in the same tick and stay
    // scheduled.
    advanceAndTick(11);
    EXPECT_FALSE(list->has(&ownerA, 1));
    ASSERT_EQ(1u, st->invalid.size());
    EXPECT_EQ(1u, st->invalid[0]);
    // The removal mark of the crashed callback must not carry over to the next timer.
    EXPECT_EQ(1u, rec.count(2));
    EXPECT_TRUE(list->has(&ownerB, 2));
    EXPECT_EQ(1u, list->size());
}

TEST_F(TimerListTest, RemoveTimersRemovesEveryTimerOfThatOwnerOnly) {
    for (uint32_t id = 1; id <= 3; ++id) list->setTimer(&ownerA, record, id, kTimerRepeat, 10);
    list->setTimer(&ownerB, record, 1, kTimerRepeat, 10);
    list->removeTimers(&ownerA);
    EXPECT_EQ(1u, list->size());
    EXPECT_TRUE(list->has(&ownerB, 1));
}

TEST_F(TimerListTest, TickWithNothingDueFiresNothing) {
    list->setTimer(&ownerA, record, 1, kTimerOnce, 100);
    advanceAndTick(1);   // first tick walks: the earliest due time starts at 0
    EXPECT_EQ(kJune14h + 100, list->earliestDue());
    advanceAndTick(50);
    EXPECT_TRUE(rec.fired.empty());
    // clock() reports the clock of the last tick, start+1+50.
    EXPECT_EQ(kJune14h + 51, list->clock());
}

TEST(TimerCtime, FormatsLikeThePlatformCtime) {
    // A one-digit day shows how the platform's C library pads it.
    std::tm tm{};
    // Thursday, 3 June 1993, 21:49:08; the one-digit day is the field whose padding is checked.
    tm.tm_year = 93;
    tm.tm_mon = 5;
    tm.tm_mday = 3;
    tm.tm_hour = 21;
    tm.tm_min = 49;
    tm.tm_sec = 8;
    tm.tm_wday = 4;
    char out[26];
    formatCtime(tm, out);
    EXPECT_STREQ(std::asctime(&tm), out);
    // The first eight characters are fixed and the day's padding at index 8 is left to the C
    // library; everything from index 9 on must match exactly.
    EXPECT_EQ(std::string("Thu Jun "), std::string(out, 8));
    EXPECT_EQ(std::string("3 21:49:08 1993\n"), std::string(out + 9));
}

TEST(TimerLocalTime, StandardConversionStaysRightWhileOtherCodeConvertsOtherTimes) {
    // Any other code of the process (a library, a second writer of time texts) may use the
    // C library's conversion with its shared result buffer at the same moment.
    const std::time_t mine = 1700000000, other = 2000000000;
    // localtime returns a pointer into a shared buffer, so the result is copied at once, before
    // any thread starts.
    const std::tm* ref = std::localtime(&mine);
    ASSERT_NE(ref, nullptr);
    const std::tm expected = *ref;
    const TimerEnvironment env = TimerEnvironment::standard();
    int wrong = 0;
    // Thread 1 keeps calling localtime on another instant to overwrite that shared buffer, while
    // thread 0 checks that every env.toLocal result still matches the reference.
    testsupport::runTogether(2, [&](int t) {
        for (int i = 0; i < 20000; ++i) {
            if (t == 1) {
                std::time_t o = other;
                (void)std::localtime(&o);
                continue;
            }
            std::tm got{};
            if (!env.toLocal(mine, got) || got.tm_year != expected.tm_year ||
                got.tm_mon != expected.tm_mon || got.tm_mday != expected.tm_mday ||
                got.tm_hour != expected.tm_hour || got.tm_min != expected.tm_min ||
                got.tm_sec != expected.tm_sec)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

// --- the thread ---------------------------------------------------------------------

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // entered is set by a callback once it runs; open is what releases blockUntilOpened.
    bool entered = false;
    bool open = false;

    // Bounded wait until a callback has come in.
    bool waitEntered() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [this] { return entered; });
    }
};
Gate* gGate = nullptr;

// Signals entry, then holds the timer thread inside the callback until the test sets open.
void blockUntilOpened(void*, uint32_t) {
    std::unique_lock<std::mutex> g(gGate->m);
    gGate->entered = true;
    gGate->cv.notify_all();
    gGate->cv.wait(g, [] { return gGate->open; });
}

// Records before signalling, so a test woken by the gate already sees the count.
void signalFired(void* owner, uint32_t id) {
    gRecorder->add(owner, id);
    std::lock_guard<std::mutex> g(gGate->m);
    gGate->entered = true;
    gGate->cv.notify_all();
}

// The callbacks of these tests report through the globals; a fixture sets them and clears
// them again however the test ends.
class TimerThread : public testing::Test {
protected:
    void SetUp() override {
        gRecorder = &recorder;
        gGate = &gate;
    }
    void TearDown() override {
        gList = nullptr;
        gRecorder = nullptr;
        gGate = nullptr;
    }
    // The standard environment with a short tick.
    static TimerEnvironment fastTicks() {
        TimerEnvironment env = TimerEnvironment::standard();
        env.tickMs = 10;
        return env;
    }

    Recorder recorder;
    Gate gate;
};

TEST_F(TimerThread, FiresDueTimersAndStopsOnRequest) {
    TimerList list(fastTicks(), std::time(nullptr));
    int owner = 0;
    // With a real clock and 10 ms ticks, a one-shot of 0 is due at the first tick.
    list.setTimer(&owner, signalFired, 3, kTimerOnce, 0);
    ASSERT_TRUE(list.start());
    // A second start while the thread runs is refused, and a second stop after the thread has
    // ended also returns false.
    EXPECT_FALSE(list.start());
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_TRUE(list.stop());
    EXPECT_FALSE(list.stop());
    EXPECT_FALSE(list.running());
    EXPECT_EQ(1u, recorder.count(3));
    // The list stays usable after the thread has gone.
    EXPECT_TRUE(list.setTimer(&owner, signalFired, 4, kTimerRepeat, 60));
}

TEST_F(TimerThread, StopReturnsWithinItsBoundWhileACallbackBlocks) {
    TimerEnvironment env = fastTicks();
    env.stopWaitMs = 200;
    auto list = std::make_unique<TimerList>(env, std::time(nullptr));
    int owner = 0;
    list->setTimer(&owner, blockUntilOpened, 1, kTimerOnce, 0);
    ASSERT_TRUE(list->start());
    ASSERT_TRUE(gate.waitEntered());
    auto begin = std::chrono::steady_clock::now();
    // stop is expected to give up after about stopWaitMs although the thread is stuck in the
    // callback; 5 s is a loose upper bound.
    EXPECT_TRUE(list->stop());
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(list->running());   // still inside the callback
    {
        // Opening the gate lets the blocked callback return so the thread can end.
        std::lock_guard<std::mutex> g(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    list.reset();   // waits for the callback to return
}

}  // namespace

namespace {

void stopFromCallback(void* owner, uint32_t id) {
    // stop runs on the timer thread itself, before the signal, so the test goes on only after stop
    // has returned.
    gList->stop();
    signalFired(owner, id);
}

TEST_F(TimerThread, StopFromInsideACallbackDoesNotWaitForItself) {
    TimerEnvironment env = fastTicks();
    // If stop waited for the thread it was called from, the callback would hang for up to a minute
    // and the 10 s gate wait would fail.
    env.stopWaitMs = 60000;
    auto list = std::make_unique<TimerList>(env, std::time(nullptr));
    gList = list.get();
    int owner = 0;
    list->setTimer(&owner, stopFromCallback, 1, kTimerOnce, 0);
    ASSERT_TRUE(list->start());
    ASSERT_TRUE(gate.waitEntered());
    testsupport::waitUntil([&] { return !list->running(); }, 10000);
    EXPECT_FALSE(list->running());
    list.reset();
}

}  // namespace
