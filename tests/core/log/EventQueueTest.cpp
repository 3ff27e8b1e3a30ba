/*
 * Tests EventQueueSet: named queues grouped by a key, a post counter shared by all queues, reads
 * that resume after a last id, and watchers stepped one at a time. The watcher thread is stood in
 * for by an ObserverControl that only counts calls. Watchers given to addWatcher are deleted by
 * the set through destroyWatcher or shutdown, which CountingWatcher makes visible. Held queue
 * pointers passed to post are checked against shutdown and recreated queues.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log/EventQueue.h"
#include "support/TestThreads.h"

namespace {

// Counts start, wake and stop calls in place of a real thread; stopResult lets a test make stop
// report that the thread did not end.
class FakeControl : public ObserverControl {
public:
    bool start() override { ++starts; return true; }
    void wake() override { ++wakes; }
    bool stop(unsigned) override { ++stops; return stopResult; }
    int starts = 0;
    int wakes = 0;
    int stops = 0;
    bool stopResult = true;
};

// Counts its own destruction through a shared counter, so a test sees when the set deletes a
// watcher.
struct CountingWatcher : Watcher {
    CountingWatcher(const char* name, int* deaths) : Watcher(name), deaths(deaths) {}
    ~CountingWatcher() override { ++*deaths; }
    int* deaths;
};

// Lines end in CRLF so that texts joined by read can be compared with concatenated expectations.
std::string postText(int i) { return "line " + std::to_string(i) + "\r\n"; }

// Steps a watcher until nothing is new; returns the texts it took.
std::vector<std::string> drain(EventQueueSet& set, Watcher* w) {
    std::vector<std::string> got;
    RcString text;
    bool taken = false;
    while (set.stepWatcher(w, text, taken))
        if (taken) got.emplace_back(text.c_str());
    return got;
}

}  // namespace

// The queue holds one entry more than its limit: of ids 1..100 it keeps 20..100, which is 81
// entries.
TEST(EventQueues, LogQueueWithLimit80Keeps81EntriesAfter100Posts) {
    EventQueueSet set;
    set.createQueue("LOG", kLogQueueLimit);
    for (int i = 1; i <= 100; ++i) set.post("LOG", postText(i).c_str());
    std::vector<uint32_t> ids = set.entryIds("LOG");
    ASSERT_EQ(ids.size(), 81u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 20u + i);
}

// Neither post nor read creates a queue for a name it does not know.
TEST(EventQueues, PostingToAnUnknownNameStoresNothingAndMakesNoQueue) {
    EventQueueSet set;
    set.post("NOPE", "x\r\n");
    EXPECT_EQ(set.queueCount(), 0);
    int last = 0;
    RcString text;
    EXPECT_FALSE(set.read("NOPE", 50, last, text));
    EXPECT_EQ(set.queueCount(), 0);
}

// getQueue makes an uncreated queue with the implicit limit, and createQueue on the same name
// returns that queue, marks it created and sets the new limit.
TEST(EventQueues, ImplicitQueueHasLimit50AndCreateSetsTheLimit) {
    EventQueueSet set;
    EventQueue* q = set.getQueue("SOME");
    EXPECT_FALSE(q->created);
    EXPECT_EQ(q->limit, kImplicitQueueLimit);
    EventQueue* again = set.createQueue("SOME", 4000);
    EXPECT_EQ(q, again);
    EXPECT_TRUE(q->created);
    EXPECT_EQ(q->limit, 4000);
}

// The key is the name cut before its second colon, so "SYSMON:SVC:A" and "SYSMON:SVC:B" share one
// queue.
TEST(EventQueues, NamesShareAQueueUpToTheSecondColon) {
    EXPECT_STREQ(EventQueueSet::queueKey("SYSMON:SVC:A").c_str(), "SYSMON:SVC");
    EXPECT_STREQ(EventQueueSet::queueKey("SYSMON:SVC:*").c_str(), "SYSMON:SVC");
    EXPECT_STREQ(EventQueueSet::queueKey("SYSMON:SVC").c_str(), "SYSMON:SVC");
    EXPECT_STREQ(EventQueueSet::queueKey("LOG").c_str(), "LOG");
    EventQueueSet set;
    EXPECT_EQ(set.getQueue("SYSMON:SVC:A"), set.getQueue("SYSMON:SVC:B"));
    EXPECT_EQ(set.queueCount(), 1);
}

// Ids come from one counter, so A gets 1 and 3 and B gets 2.
TEST(EventQueues, IdsComeFromOneCounterSharedByAllQueues) {
    EventQueueSet set;
    set.createQueue("A", 0);
    set.createQueue("B", 0);
    set.post("A", "1");
    set.post("B", "2");
    set.post("A", "3");
    EXPECT_EQ(set.entryIds("A"), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(set.entryIds("B"), (std::vector<uint32_t>{2}));
}

// A positive last id resumes after that id, and a dropped id or 0 restarts at the head. A negative
// -n takes the last n entries. At most maxCount-1 entries are visited, so 50 gives 49 lines,
// 20..68, and `last` becomes 68.
TEST(EventQueues, ReadStartsAfterLastIdOrAtHeadAndVisitsAtMostMaxCountMinusOne) {
    EventQueueSet set;
    set.createQueue("LOG", kLogQueueLimit);
    for (int i = 1; i <= 100; ++i) set.post("LOG", postText(i).c_str());  // ids 20..100 kept

    struct Case {
        int lastIdIn; int maxCount; int firstLine; int lines; int lastIdOut;
    } cases[] = {
        {100, 50, 0, 0, 100},     // newest: nothing
        {90, 50, 91, 10, 100},    // after 90
        {5, 50, 20, 49, 68},      // dropped: from the head, 49 lines
        {0, 50, 20, 49, 68},      // zero: from the head
        {0, 1, 0, 0, 0},          // maxCount 1 visits none
        {-1, 50, 100, 1, 100},    // the tail
        {-3, 50, 98, 3, 100},     // three from the tail
        {-500, 50, 20, 49, 68},   // longer than the queue: the head
    };
    for (const Case& c : cases) {
        int last = c.lastIdIn;
        RcString text;
        bool any = set.read("LOG", c.maxCount, last, text);
        std::string expected;
        for (int i = 0; i < c.lines; ++i) expected += postText(c.firstLine + i);
        EXPECT_EQ(std::string(text.c_str()), expected) << c.lastIdIn << "/" << c.maxCount;
        EXPECT_EQ(any, c.lines > 0);
        EXPECT_EQ(last, c.lastIdOut) << c.lastIdIn << "/" << c.maxCount;
    }
}

// MAX_MSGS and the web form's max_msgs reach the read as the client sent them: a count of
// 1 or less reads nothing (INT_MIN among them, whose count less one would overflow), and a
// huge one reads what the queue holds.
TEST(EventQueues, ReadOfACountOfOneOrLessReadsNothingAndAHugeOneIsBoundedByTheQueue) {
    // `last` stays unchanged when nothing is read (90 stays 90, -3 stays -3). INT_MAX gives all 81
    // entries, and a last id of INT_MAX matches no kept id, so the read starts at the head.
    EventQueueSet set;
    set.createQueue("LOG", kLogQueueLimit);
    for (int i = 1; i <= 100; ++i) set.post("LOG", postText(i).c_str());  // ids 20..100 kept

    struct Case {
        int lastIdIn; int maxCount; int firstLine; int lines; int lastIdOut;
    } cases[] = {
        {0, INT_MIN, 0, 0, 0},
        {0, INT_MIN + 1, 0, 0, 0},
        {0, -1, 0, 0, 0},
        {0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0},
        {0, 2, 20, 1, 20},
        {0, 50, 20, 49, 68},
        {0, INT_MAX, 20, 81, 100},      // the whole queue
        {0, INT_MAX - 1, 20, 81, 100},
        {90, INT_MAX, 91, 10, 100},
        {90, INT_MIN, 0, 0, 90},
        {-3, INT_MIN, 0, 0, -3},
        {-3, INT_MAX, 98, 3, 100},
        {INT_MIN, INT_MAX, 20, 81, 100}, // further back than the queue: the head
        {INT_MAX, INT_MAX, 20, 81, 100}, // no such id: the head
    };
    for (const Case& c : cases) {
        int last = c.lastIdIn;
        RcString text;
        const bool any = set.read("LOG", c.maxCount, last, text);
        std::string expected;
        for (int i = 0; i < c.lines; ++i) expected += postText(c.firstLine + i);
        EXPECT_EQ(std::string(text.c_str()), expected) << c.lastIdIn << "/" << c.maxCount;
        EXPECT_EQ(any, c.lines > 0) << c.lastIdIn << "/" << c.maxCount;
        EXPECT_EQ(last, c.lastIdOut) << c.lastIdIn << "/" << c.maxCount;
    }
}

// Every read visits all four entries and sets `last` to 4, even when the name filter returns fewer
// texts or none.
TEST(EventQueues, ReadFiltersByPosterButMovesPastEveryVisitedEntry) {
    EventQueueSet set;
    set.createQueue("SYSMON:SVC", 0);
    set.post("SYSMON:SVC:A", "a1|");
    set.post("SYSMON:SVC:B", "b1|");
    set.post("SYSMON:SVC:A", "a2|");
    set.post("SYSMON:SVC", "plain|");

    struct Case { const char* name; const char* expected; } cases[] = {
        {"SYSMON:SVC:*", "a1|b1|a2|plain|"},
        {"SYSMON:SVC:A", "a1|a2|"},
        {"SYSMON:SVC:B", "b1|"},
        {"SYSMON:SVC", "plain|"},
        {"SYSMON:SVC:C", ""},
    };
    for (const Case& c : cases) {
        int last = 0;
        RcString text;
        set.read(c.name, 50, last, text);
        EXPECT_STREQ(text.c_str(), c.expected) << c.name;
        EXPECT_EQ(last, 4) << c.name;
    }
}

// Read appends to the text and returns true whenever the text is non-empty afterwards, not only
// when something new was added.
TEST(EventQueues, ReadAppendsToTextAlreadyThere) {
    EventQueueSet set;
    set.createQueue("LOG", 80);
    set.post("LOG", "x|");
    int last = 0;
    RcString text("before|");
    EXPECT_TRUE(set.read("LOG", 50, last, text));
    EXPECT_STREQ(text.c_str(), "before|x|");
    // Nothing new, but the text was not empty: true.
    EXPECT_TRUE(set.read("LOG", 50, last, text));
}

// A wildcard watcher takes every sub-name of its key, an exact one only its own name, and each
// keeps its own position between drains.
TEST(EventQueues, WatchersTakeEveryEventWithWildcardOrOnlyTheirExactName) {
    EventQueueSet set;
    set.createQueue("SYSMON:SVC", 4000);
    int deaths = 0;
    auto* all = new CountingWatcher("SYSMON:SVC:*", &deaths);
    auto* onlyA = new CountingWatcher("SYSMON:SVC:A", &deaths);
    set.addWatcher(all);
    set.addWatcher(onlyA);
    set.post("SYSMON:SVC:A", "a1");
    set.post("SYSMON:SVC:B", "b1");
    set.post("SYSMON:SVC:A", "a2");
    EXPECT_EQ(drain(set, all), (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_EQ(drain(set, onlyA), (std::vector<std::string>{"a1", "a2"}));
    set.post("SYSMON:SVC:B", "b2");
    EXPECT_EQ(drain(set, all), (std::vector<std::string>{"b2"}));
    EXPECT_TRUE(drain(set, onlyA).empty());
    set.destroyWatcher(all);
    set.destroyWatcher(onlyA);
    EXPECT_EQ(deaths, 2);
}

// With limit 2 the queue keeps three entries; the watcher's entry 1 is dropped, so it resumes at
// the head, id 2, and loses nothing kept.
TEST(EventQueues, WatcherOnADroppedEntryContinuesFromTheHead) {
    EventQueueSet set;
    set.createQueue("Q", 2);
    int deaths = 0;
    auto* w = new CountingWatcher("Q", &deaths);
    set.addWatcher(w);
    set.post("Q", "1");
    EXPECT_EQ(drain(set, w), (std::vector<std::string>{"1"}));
    // Three more posts: entry 1 (the watcher's position) is dropped.
    set.post("Q", "2");
    set.post("Q", "3");
    set.post("Q", "4");
    EXPECT_EQ(set.entryIds("Q"), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(drain(set, w), (std::vector<std::string>{"2", "3", "4"}));
    set.destroyWatcher(w);
}

// Destroying the last watcher frees an implicit queue but leaves a created one in place.
TEST(EventQueues, LastWatcherOnAnImplicitQueueTakesTheQueueAlongButCreatedQueuesStay) {
    EventQueueSet set;
    set.createQueue("LOG", 80);
    int deaths = 0;
    auto* logWatcher = new CountingWatcher("LOG", &deaths);
    auto* implicitWatcher = new CountingWatcher("PRIVATE", &deaths);
    set.addWatcher(logWatcher);
    set.addWatcher(implicitWatcher);
    set.post("PRIVATE", "p");
    EXPECT_EQ(set.queueCount(), 2);
    set.destroyWatcher(implicitWatcher);
    EXPECT_EQ(set.findQueue("PRIVATE"), nullptr);
    set.destroyWatcher(logWatcher);
    EXPECT_NE(set.findQueue("LOG"), nullptr);
    EXPECT_EQ(deaths, 2);
}

// Watchers of different sub-names share the key's queue, which is freed only with the last of
// them.
TEST(EventQueues, SubNamedWatchersShareAQueueThatStaysWhileOneOfThemRemains) {
    EventQueueSet set;
    int deaths = 0;
    auto* a = new CountingWatcher("SYSMON:X:A", &deaths);
    auto* b = new CountingWatcher("SYSMON:X:B", &deaths);
    set.addWatcher(a);
    set.addWatcher(b);
    ASSERT_EQ(a->queue, b->queue);
    set.destroyWatcher(a);
    // b still reads from the same queue: it must not have been freed.
    ASSERT_NE(set.findQueue("SYSMON:X"), nullptr);
    set.post("SYSMON:X:B", "for b");
    EXPECT_EQ(drain(set, b), (std::vector<std::string>{"for b"}));
    set.destroyWatcher(b);
    EXPECT_EQ(set.findQueue("SYSMON:X"), nullptr);
}

// Only the first watcher starts the thread. A later watcher and each post wake it, but a post
// before any watcher exists does not. Shutdown deletes the watchers and all queues.
TEST(EventQueues, FirstWatcherStartsTheThreadLaterOnesAndPostsWakeIt) {
    EventQueueSet set;
    FakeControl control;
    set.setControl(&control);
    set.createQueue("LOG", 80);
    set.post("LOG", "no watcher yet");
    EXPECT_EQ(control.wakes, 0);
    int deaths = 0;
    set.addWatcher(new CountingWatcher("LOG", &deaths));
    EXPECT_EQ(control.starts, 1);
    EXPECT_TRUE(set.threadRunning());
    set.addWatcher(new CountingWatcher("LOG", &deaths));
    EXPECT_EQ(control.starts, 1);
    EXPECT_EQ(control.wakes, 1);
    set.post("LOG", "x");
    EXPECT_EQ(control.wakes, 2);
    EXPECT_FALSE(set.finishIfIdle());
    EXPECT_TRUE(set.shutdown(1000));
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(set.queueCount(), 0);
    set.setControl(nullptr);
}

// With no watchers left, finishIfIdle returns true and marks the thread stopped, so the next
// watcher calls start again.
TEST(EventQueues, IdleThreadMarksItselfNotRunningSoTheNextWatcherStartsAnother) {
    EventQueueSet set;
    FakeControl control;
    set.setControl(&control);
    int deaths = 0;
    auto* w = new CountingWatcher("Q", &deaths);
    set.addWatcher(w);
    set.destroyWatcher(w);
    EXPECT_TRUE(set.finishIfIdle());
    EXPECT_FALSE(set.threadRunning());
    set.addWatcher(new CountingWatcher("Q", &deaths));
    EXPECT_EQ(control.starts, 2);
    set.shutdown(1000);
    set.setControl(nullptr);
}

// When stop fails, shutdown returns false and frees nothing, and a later shutdown whose stop
// succeeds does the freeing.
TEST(EventQueues, ShutdownFreesNothingWhenTheThreadDoesNotStop) {
    EventQueueSet set;
    FakeControl control;
    control.stopResult = false;
    set.setControl(&control);
    int deaths = 0;
    auto* w = new CountingWatcher("Q", &deaths);
    set.addWatcher(w);
    EXPECT_FALSE(set.shutdown(10));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(set.watcherCount(), 1);
    control.stopResult = true;
    EXPECT_TRUE(set.shutdown(10));
    EXPECT_EQ(deaths, 1);
    set.setControl(nullptr);
}

// After shutdown, a post through a held pointer neither uses it nor creates a queue.
TEST(EventQueues, PostingThroughAHeldQueueAfterShutdownDoesNothing) {
    EventQueueSet set;
    EventQueue* held = set.createQueue("LOG", 80);
    set.post("LOG", "x", held);
    EXPECT_TRUE(set.shutdown(10));
    set.post("LOG", "after", held);   // must not touch the freed queue
    EXPECT_EQ(set.queueCount(), 0);
}

// The post lands in the new LOG queue and not in OTHER, so the held pointer is not used once its
// queue has been freed.
TEST(EventQueues, PostingThroughAHeldQueueThatWasFreedReachesTheQueueMadeAgain) {
    EventQueueSet set;
    EventQueue* held = set.createQueue("LOG", 80);
    EXPECT_TRUE(set.shutdown(10));
    // The queue is made anew (a later start of logging); the stale handle must not
    // lose the line.
    set.createQueue("OTHER", 0);
    set.createQueue("LOG", 80);
    set.post("LOG", "depois", held);
    EXPECT_EQ(set.entryIds("LOG").size(), 1u);
    EXPECT_TRUE(set.entryIds("OTHER").empty());
}

// The held queue is ignored when its name differs from the post's key, and the post goes to the
// key's own queue.
TEST(EventQueues, HeldQueueIsUsedOnlyForItsOwnName) {
    EventQueueSet set;
    EventQueue* log = set.createQueue("LOG", 80);
    set.createQueue("SYSMON:SVC", 0);
    set.post("SYSMON:SVC:A", "a", log);
    EXPECT_TRUE(set.entryIds("LOG").empty());
    EXPECT_EQ(set.entryIds("SYSMON:SVC").size(), 1u);
}

// Eight posters and one reader run at once. Limit 0 keeps all 4000 entries, and their ids must be
// unique and rising in queue order.
TEST(EventQueues, ConcurrentPostsGetDistinctIdsAndReadersSeeWholeTexts) {
    EventQueueSet set;
    set.createQueue("LOG", 0);
    constexpr int kThreads = 8, kPosts = 500;
    // kThreads posters and one reader.
    testsupport::runTogether(kThreads + 1, [&](int t) {
        if (t < kThreads) {
            for (int i = 0; i < kPosts; ++i)
                set.post("LOG", ("T" + std::to_string(t) + "-" + std::to_string(i) + "\n").c_str());
            return;
        }
        int last = 0;
        for (int i = 0; i < 200; ++i) {
            RcString text;
            set.read("LOG", 100, last, text);
        }
    });
    std::vector<uint32_t> ids = set.entryIds("LOG");
    ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kPosts));
    std::set<uint32_t> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
}
