/*
 * Tests the log observers: watchers started on an EventQueueSet with startObserver, the lines
 * their sinks receive, and how shutdown treats a delivery in progress. Two fake sinks stand in for
 * sockets: HeldSink blocks inside send until the test signals an event, and ShortSink accepts only
 * a limited number of bytes per call and in total, so partial writes and dropped lines can be
 * forced. Socket tests read from the client end of a loopback pair with the timed receive helpers.
 * The Observers fixture owns the EventQueueSet and shuts it down after each test, while
 * ObserverLines drives a single Observer directly, without the observer thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/log/win/Observer.h"
#include "support/TestWait.h"

namespace {

using testsupport::waitUntil;

// Builds a line of exactly size bytes; e.g. i=1, size=40 gives "L1:" (3 bytes), 35 'x' and CRLF.
// size must be at least the prefix length plus 2.
std::string numberedLine(int i, size_t size) {
    std::string text = "L" + std::to_string(i) + ":";
    text.append(size - text.size() - 2, 'x');
    text += "\r\n";
    return text;
}

// A sink whose writes can be held up by the test, recording what happens to it.
struct HeldSink : ObserverSink {
    // Held through shared_ptr so the test can still read the events after the observer has
    // destroyed the sink.
    struct Shared {
        // Both events are manual-reset and start unsignalled: entered stays set once send has
        // begun, and once set, release lets every later send through without waiting.
        UniqueHandle entered{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueHandle release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        std::mutex mutex;
        std::vector<std::string> events;
        void note(const std::string& e) {
            std::lock_guard<std::mutex> g(mutex);
            events.push_back(e);
        }
    };
    explicit HeldSink(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
    ~HeldSink() override { shared->note("destroyed"); }
    bool selectEvents(HANDLE event, long networkEvents) override {
        if (networkEvents & FD_WRITE) SetEvent(event);   // writable at once, like a socket
        return true;
    }
    SendResult send(const char* data, int length, int& sent) override {
        shared->note("send begins");
        SetEvent(shared->entered.get());
        // Waits up to 20 s for release, then reports the whole length as sent either way.
        WaitForSingleObject(shared->release.get(), 20000);
        shared->note("send ends");
        sent = length;
        return SendResult::kSent;
    }
    std::shared_ptr<Shared> shared;
};

// A connection whose client reads slowly: each write takes at most `perWrite` bytes, and
// only `room` bytes in all until the test makes more room (the client read).
struct ShortSink : ObserverSink {
    struct Shared {
        std::mutex mutex;
        std::string received;
        // 1 << 30 serves as an unlimited default for both limits.
        int perWrite = 1 << 30;
        int room = 1 << 30;
        bool fail = false;
        std::string text() {
            std::lock_guard<std::mutex> g(mutex);
            return received;
        }
        void setRoom(int bytes) {
            std::lock_guard<std::mutex> g(mutex);
            room = bytes;
        }
    };
    explicit ShortSink(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
    bool selectEvents(HANDLE event, long networkEvents) override {
        if (networkEvents & FD_WRITE) SetEvent(event);
        return true;
    }
    SendResult send(const char* data, int length, int& sent) override {
        std::lock_guard<std::mutex> g(shared->mutex);
        sent = 0;
        // The failure is checked first, so a failing write records nothing.
        if (shared->fail) return SendResult::kFailed;
        // The smallest of the three limits wins; e.g. length 40 with perWrite 7 sends 7 bytes.
        sent = std::min({length, shared->perWrite, shared->room});
        // With no room left, nothing is recorded and the caller is told to wait.
        if (sent == 0) return SendResult::kWouldBlock;
        shared->room -= sent;
        shared->received.append(data, static_cast<size_t>(sent));
        return SendResult::kSent;
    }
    std::shared_ptr<Shared> shared;
};

class Observers : public ::testing::Test {
protected:
    void SetUp() override { ensureWinsock(); }
    void TearDown() override {
        // Stops any watchers a test left running, waiting up to 5 s; the result is not checked.
        set_.shutdown(5000);
    }
    // A held sink watching "LOG", with one line posted and its delivery begun.
    void startHeldDelivery() {
        set_.createQueue("LOG", kLogQueueLimit);
        // An ASSERT here only returns from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(startObserver("LOG", std::make_unique<HeldSink>(held_), set_));
        set_.post("LOG", "linha\r\n");
        // Returns once the observer thread is blocked inside HeldSink::send.
        ASSERT_EQ(WaitForSingleObject(held_->entered.get(), 10000), WAIT_OBJECT_0);
    }

    EventQueueSet set_;
    // Declared after set_, so it is built after the set and destroyed before it.
    ObserverHub hub_{set_};
    std::shared_ptr<HeldSink::Shared> held_ = std::make_shared<HeldSink::Shared>();
};

}  // namespace

TEST_F(Observers, WatcherStreamsTheBacklogAndNewLinesToItsLoopbackClient) {
    set_.createQueue("LOG", kLogQueueLimit);
    // Posted before any watcher exists, so it can only reach the client as backlog.
    set_.post("LOG", "antes\r\n");
    SocketPair pair = makeSocketPair();
    ASSERT_TRUE(startObserver("LOG", std::make_unique<SocketObserverSink>(pair.server), set_));
    set_.post("LOG", "um\r\n");
    // No watcher names OTHER, so this line must not appear in the stream.
    set_.post("OTHER", "nunca\r\n");
    set_.post("LOG", "dois\r\n");
    std::string got = receiveUntil(pair.client, "dois\r\n", 10000);
    // Exact equality checks order as well as content.
    EXPECT_EQ(got, "antes\r\num\r\ndois\r\n");
    closesocket(pair.client);
}

TEST_F(Observers, NewWatcherGetsTheLinesAlreadyQueuedWhileNothingMoreIsPosted) {
    set_.createQueue("LOG", kLogQueueLimit);
    set_.post("LOG", "primeira\r\n");
    set_.post("LOG", "segunda\r\n");
    SocketPair pair = makeSocketPair();
    ASSERT_TRUE(startObserver("LOG", std::make_unique<SocketObserverSink>(pair.server), set_));
    // Nothing else is posted: the backlog alone must reach the client.
    EXPECT_EQ(receiveUntil(pair.client, "segunda\r\n", 10000), "primeira\r\nsegunda\r\n");
    closesocket(pair.client);
}

TEST_F(Observers, WildcardWatcherGetsEverySubNameAndNamedWatcherOnlyItsOwn) {
    // Only the parent queue is created; the posts go to its sub-names A and B.
    set_.createQueue("SYSMON:SVC", 4000);
    SocketPair all = makeSocketPair();
    SocketPair onlyA = makeSocketPair();
    ASSERT_TRUE(startObserver("SYSMON:SVC:*", std::make_unique<SocketObserverSink>(all.server), set_));
    ASSERT_TRUE(startObserver("SYSMON:SVC:A", std::make_unique<SocketObserverSink>(onlyA.server), set_));
    set_.post("SYSMON:SVC:A", "a1|");
    set_.post("SYSMON:SVC:B", "b1|");
    set_.post("SYSMON:SVC:A", "a2|");
    set_.post("SYSMON:SVC:B", "end|");
    EXPECT_EQ(receiveUntil(all.client, "end|", 10000), "a1|b1|a2|end|");
    // The named watcher must see the A lines only, in order.
    EXPECT_EQ(receiveUntil(onlyA.client, "a2|", 10000), "a1|a2|");
    closesocket(all.client);
    closesocket(onlyA.client);
}

TEST_F(Observers, ClientThatSendsAByteEndsItsStreamAndItsImplicitQueueGoes) {
    SocketPair pair = makeSocketPair();
    // No queue was created for PRIVATE; the test expects one to exist while it is watched and to
    // be gone once the watcher ends.
    ASSERT_TRUE(startObserver("PRIVATE", std::make_unique<SocketObserverSink>(pair.server), set_));
    set_.post("PRIVATE", "p1\r\n");
    EXPECT_EQ(receiveUntil(pair.client, "p1\r\n", 10000), "p1\r\n");
    // A byte sent by the client is what ends its stream.
    ASSERT_EQ(send(pair.client, "!", 1, 0), 1);
    EXPECT_TRUE(waitUntil([&] { return set_.watcherCount() == 0; }, 10000));
    EXPECT_EQ(set_.findQueue("PRIVATE"), nullptr);
    // The service side closed the connection.
    char buf[16];
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(pair.client, &rs);
    timeval tv{10, 0};
    // A readable socket whose recv returns zero or less shows the service side closed or reset the
    // connection.
    ASSERT_EQ(select(0, &rs, nullptr, nullptr, &tv), 1);
    EXPECT_LE(recv(pair.client, buf, sizeof buf, 0), 0);
    closesocket(pair.client);
    // With no watcher left the thread ends and marks itself not running.
    EXPECT_TRUE(waitUntil([&] { return !set_.threadRunning(); }, 10000));
}

TEST_F(Observers, ThreadStartsAgainForTheNextWatcherAfterEndingIdle) {
    set_.createQueue("LOG", kLogQueueLimit);
    // Each round closes its client and waits for the thread to stop, so each next startObserver
    // must start it again.
    for (int round = 0; round < 3; ++round) {
        SocketPair pair = makeSocketPair();
        ASSERT_TRUE(startObserver("LOG", std::make_unique<SocketObserverSink>(pair.server), set_));
        std::string mark = "round " + std::to_string(round) + "\r\n";
        set_.post("LOG", mark.c_str());
        std::string got = receiveUntil(pair.client, mark, 10000);
        EXPECT_NE(got.find(mark), std::string::npos);
        closesocket(pair.client);
        EXPECT_TRUE(waitUntil([&] { return !set_.threadRunning(); }, 10000)) << round;
    }
}

TEST_F(Observers, SlowReaderLosesLinesWhileAFastReaderKeepsEveryLine) {
    set_.createQueue("LOG", 0);
    constexpr int kLines = 100;
    constexpr size_t kLineSize = 2000;
    // The 100 lines of 2000 bytes (200000 bytes) far exceed the slow pair's 1024-byte buffers but
    // fit in the fast pair's 1 MiB.
    SocketPair slow = makeSocketPair(1024, 1024);
    SocketPair fast = makeSocketPair(1 << 20, 1 << 20);
    ASSERT_TRUE(startObserver("LOG", std::make_unique<SocketObserverSink>(slow.server), set_));
    ASSERT_TRUE(startObserver("LOG", std::make_unique<SocketObserverSink>(fast.server), set_));
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        std::string line = numberedLine(i, kLineSize);
        expected += line;
        set_.post("LOG", line.c_str());
    }
    // The fast reader reads everything, in order and whole.
    std::string fastGot = receiveAtLeast(fast.client, expected.size(), 20000);
    EXPECT_EQ(fastGot.size(), expected.size());
    EXPECT_TRUE(fastGot == expected);
    // The slow one did not read meanwhile: its buffers filled and lines were dropped.
    std::string slowGot = receiveAtLeast(slow.client, expected.size(), 1000);
    EXPECT_LT(slowGot.size(), expected.size());
    EXPECT_GT(slowGot.size(), 0u);
    // What it got is whole lines (the last one may still be on its way).
    std::vector<std::string> got = splitCrLf(slowGot);
    // Whether the data ends on CRLF decides whether the last piece must be a whole line or only a
    // prefix of one.
    const bool endsWhole = slowGot.size() >= 2 && slowGot.compare(slowGot.size() - 2, 2, "\r\n") == 0;
    for (size_t k = 0; k < got.size(); ++k) {
        int i = -1;
        // The number read back from the "L<i>:" prefix regenerates the expected line, so dropped
        // lines are skipped and each kept one is compared whole.
        ASSERT_EQ(sscanf(got[k].c_str(), "L%d:", &i), 1) << k;
        const std::string whole = numberedLine(i, kLineSize);
        if (k + 1 < got.size() || endsWhole)
            EXPECT_EQ(got[k] + "\r\n", whole) << k;
        else
            EXPECT_EQ(whole.compare(0, got[k].size(), got[k]), 0) << k;
    }
    EXPECT_EQ(set_.watcherCount(), 2);   // losing lines does not end a stream
    closesocket(slow.client);
    closesocket(fast.client);
}

TEST_F(Observers, ShutdownWaitsForTheLineBeingDeliveredBeforeFreeingTheWatcher) {
    ASSERT_NO_FATAL_FAILURE(startHeldDelivery());

    std::atomic<bool> done{false};
    bool result = false;
    // shutdown runs on its own thread because it is expected to block while send is held.
    std::thread stopper([&] {
        result = set_.shutdown(20000);
        done = true;
    });
    // Gives shutdown 200 ms to return early if it did not wait for the delivery.
    Sleep(200);
    EXPECT_FALSE(done.load());   // still delivering: nothing may be freed yet
    SetEvent(held_->release.get());
    stopper.join();
    EXPECT_TRUE(result);
    std::lock_guard<std::mutex> g(held_->mutex);
    // Exactly these three events, in this order, show the sink was destroyed only after send
    // returned.
    ASSERT_EQ(held_->events.size(), 3u);
    EXPECT_EQ(held_->events[0], "send begins");
    EXPECT_EQ(held_->events[1], "send ends");
    EXPECT_EQ(held_->events[2], "destroyed");
    EXPECT_EQ(set_.queueCount(), 0);
}

TEST_F(Observers, ShutdownThatTimesOutFreesNothingAndCanBeRepeated) {
    ASSERT_NO_FATAL_FAILURE(startHeldDelivery());
    // The 100 ms runs out while send is still held, so shutdown reports failure and the watcher
    // must stay.
    EXPECT_FALSE(set_.shutdown(100));
    EXPECT_EQ(set_.watcherCount(), 1);
    SetEvent(held_->release.get());
    // A second shutdown after the release must succeed and free the watcher.
    EXPECT_TRUE(set_.shutdown(10000));
    EXPECT_EQ(set_.watcherCount(), 0);
    std::lock_guard<std::mutex> g(held_->mutex);
    EXPECT_EQ(held_->events.back(), "destroyed");
}

TEST(ProcessObservers, WriteLogLinesReachALogStreamClient) {
    ensureWinsock();
    // Uses the process-wide queue functions instead of the fixture, so this test initialises them
    // and shuts them down itself.
    initEventQueues();
    createEventQueue("LOG", kLogQueueLimit);
    SocketPair pair = makeSocketPair();
    ASSERT_TRUE(startSocketObserver("LOG", pair.server));
    writeLog(globalLogChannel(), kLogWarning, "TESTE: linha para o console");
    std::string got = receiveUntil(pair.client, "TESTE: linha para o console\r\n", 10000);
    size_t at = got.find("TESTE: linha para o console\r\n");
    ASSERT_NE(at, std::string::npos);
    // The CRLF found at or before the text closes the previous line; if there is none, the line
    // starts at offset 0.
    size_t lineStart = got.rfind("\r\n", at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
    // Checks the prefix length before the text and one character at a fixed offset inside that
    // prefix.
    EXPECT_EQ(at - lineStart, 27u);
    EXPECT_EQ(got[lineStart + 25], 'W');
    closesocket(pair.client);
    EXPECT_TRUE(shutdownEventQueues());
}

namespace {

// One watcher's connection driven directly, without the observer thread.
class ObserverLines : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(observer_.ready()); }
    bool send(const std::string& line) {
        return observer_.sendLine(line.c_str(), static_cast<int>(line.size()));
    }
    std::shared_ptr<ShortSink::Shared> shared_ = std::make_shared<ShortSink::Shared>();
    // Declared after shared_, so shared_ exists when the sink is created.
    Observer observer_{"LOG", std::make_unique<ShortSink>(shared_)};
    // Fixed line sizes of 40, 30 and 40 bytes.
    const std::string one_ = numberedLine(1, 40), two_ = numberedLine(2, 30),
                      three_ = numberedLine(3, 40);
};

}  // namespace

TEST_F(ObserverLines, ShortWritesCarryTheWholeLineAtOnceWhenTheClientKeepsUp) {
    // At 7 bytes per write a 40-byte line needs six writes; the test expects every one within a
    // single sendLine call.
    shared_->perWrite = 7;
    ASSERT_TRUE(send(one_));
    ASSERT_TRUE(send(two_));
    EXPECT_FALSE(observer_.hasRest());
    EXPECT_EQ(shared_->text(), one_ + two_);
}

TEST_F(ObserverLines, RestOfAShortWriteGoesOutBeforeAnyOtherLineAndALineMeetingItIsDroppedWhole) {
    // Only 10 of one_'s 40 bytes fit, leaving 30 bytes as the rest.
    shared_->room = 10;
    ASSERT_TRUE(send(one_));
    EXPECT_EQ(shared_->text(), one_.substr(0, 10));
    EXPECT_TRUE(observer_.hasRest());
    // The client has not read: the next line would follow half a line, so it is lost.
    ASSERT_TRUE(send(two_));
    // With no room, sendRest sends nothing yet still reports true.
    ASSERT_TRUE(observer_.sendRest());
    EXPECT_EQ(shared_->text(), one_.substr(0, 10));
    // The client reads: the rest goes first, then the next line, whole.
    shared_->setRoom(1 << 30);
    // Sending three_ must first flush the 30 bytes left of one_; two_ never appears.
    ASSERT_TRUE(send(three_));
    EXPECT_FALSE(observer_.hasRest());
    EXPECT_EQ(shared_->text(), one_ + three_);
}

TEST_F(ObserverLines, LineThatFindsTheSendBufferFullIsLostWholeAndAFailedWriteEndsTheStream) {
    // A line that gets zero bytes out leaves no rest, so it is lost whole rather than cut.
    shared_->room = 0;
    EXPECT_TRUE(send(one_));
    EXPECT_FALSE(observer_.hasRest());
    EXPECT_EQ(shared_->text(), "");
    shared_->fail = true;
    // A failed write is the only case here where the send returns false.
    EXPECT_FALSE(send(one_));
}

TEST_F(Observers, RestOfALineIsDeliveredWhenTheClientReadsEvenIfNothingNewIsPosted) {
    set_.createQueue("LOG", kLogQueueLimit);
    auto shared = std::make_shared<ShortSink::Shared>();
    shared->room = 10;
    ASSERT_TRUE(startObserver("LOG", std::make_unique<ShortSink>(shared), set_));
    const std::string one = numberedLine(1, 40), two = numberedLine(2, 40);
    set_.post("LOG", one.c_str());
    // Waits for the first 10 bytes; after room is widened the thread must send the rest with no
    // new post.
    ASSERT_TRUE(waitUntil([&] { return shared->text().size() == 10; }, 10000));
    shared->setRoom(1 << 30);
    EXPECT_TRUE(waitUntil([&] { return shared->text() == one; }, 10000)) << shared->text();
    set_.post("LOG", two.c_str());
    EXPECT_TRUE(waitUntil([&] { return shared->text() == one + two; }, 10000)) << shared->text();
}
