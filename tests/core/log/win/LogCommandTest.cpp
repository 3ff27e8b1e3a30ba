/*
 * Tests handleLogCommand for READ_LOG and READ_LOG_NOWAIT. The handler loads a ReadLogParams
 * request from the serializer, collects queue entries after lastId, and writes back a
 * ReadLogParams record holding their text and the new lastId. The ReadLog fixture creates the LOG
 * queue and records the newest id, so each test reads only the lines it posts. Commands run under
 * the command lock, as a management connection runs them. The waiting variant must let that lock
 * go while it pauses and take back exactly the levels its caller held, which the threaded tests
 * check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "core/app/win/CommandLock.h"
#include "core/log/EventQueue.h"
#include "core/log/ReadLogParams.h"
#include "core/log/win/LogCommand.h"
#include "core/records/StringSerializer.h"

namespace {

// ok and error are the handler's result. record is the reply decoded from the serializer's output,
// and parsed tells whether that decoding succeeded; it stays false when the handler wrote nothing.
struct Reply {
    bool ok = false;
    RcString error;
    ReadLogParams record;
    bool parsed = false;
};

// Builds the request with the same serializer the handler reads. An empty queue name reads the LOG
// queue, as the tests that pass "" and get LOG lines show.
RcString requestText(int lastId, int maxMsgs, const char* queue) {
    ReadLogParams request;
    request.lastId = lastId;
    request.maxMsgs = maxMsgs;
    request.queue = queue;
    return StringSerializer::toText(request);
}

// Runs one command as the management connection does: under the command lock, with
// one serializer holding the request and collecting the reply.
Reply run(const char* command, const RcString& body) {
    Reply reply;
    StringSerializer serializer(body);
    commandLock().lock();
    reply.ok = handleLogCommand(command, serializer, reply.error);
    commandLock().unlock();
    // A refused request leaves the output empty, so the reply is decoded only when something was
    // written.
    if (!serializer.output().isEmpty()) {
        StringSerializer reader(serializer.output());
        reply.parsed = reader.load(reply.record);
    }
    return reply;
}

// Expected text for entries from to to, both inclusive, in the "linha N\r\n" form postLines posts.
// lines(1, 49) is 49 such entries.
std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "linha " + std::to_string(i) + "\r\n";
    return s;
}

class ReadLog : public ::testing::Test {
protected:
    void SetUp() override {
        queue_ = createEventQueue("LOG", kLogQueueLimit);
        // Ids continue from whatever ran before in this process.
        int last = -1;
        RcString ignored;
        // With last at -1 and a count of 2, the read moves last to the newest entry; the text is
        // ignored. base_ then marks where this test's own lines begin.
        readEventQueue("LOG", 2, last, ignored);
        base_ = last;
    }
    // Restores the pause of 100 after the waiting tests shorten it to 2, since the setting is
    // process-wide.
    void TearDown() override { setReadLogPauseForTests(100); }
    void postLines(int from, int to) {
        for (int i = from; i <= to; ++i)
            postEvent("LOG", RcString(("linha " + std::to_string(i) + "\r\n").c_str()), queue_);
    }
    EventQueue* queue_ = nullptr;
    int base_ = -1;
};

}  // namespace

TEST_F(ReadLog, NoWaitWithDefaultsReadsUpToFortyNineLinesOfTheLogQueue) {
    postLines(1, 60);
    // A base of 0 or below is sent as 0.
    int lastBefore = base_ > 0 ? base_ : 0;
    Reply r = run("READ_LOG_NOWAIT", requestText(lastBefore, 0, ""));
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.parsed);
    // MAX_MSGS 0 means 50, and at most 50 - 1 entries are visited.
    EXPECT_EQ(std::string(r.record.queue.c_str()), lines(1, 49));
    // The reply carries back the 0 that was sent, not the 50 it stood for.
    EXPECT_EQ(r.record.maxMsgs, 0);
    int lastId = r.record.lastId;
    // Resuming from the returned lastId yields the remaining 11 lines, 50 to 60. No entry is lost
    // or repeated between the two replies.
    Reply next = run("READ_LOG_NOWAIT", requestText(lastId, 0, "LOG"));
    ASSERT_TRUE(next.parsed);
    EXPECT_EQ(std::string(next.record.queue.c_str()), lines(50, 60));
}

// Both -1 and INT_MIN read nothing, and the reply reports maxMsgs as 0 instead of echoing the
// negative count.
TEST_F(ReadLog, ANegativeMaxMsgsReadsNothingAndTheReplyStillCarriesZero) {
    postLines(1, 60);
    const int lastBefore = base_ > 0 ? base_ : 0;
    for (int maxMsgs : {-1, INT_MIN}) {
        SCOPED_TRACE(maxMsgs);
        Reply r = run("READ_LOG_NOWAIT", requestText(lastBefore, maxMsgs, "LOG"));
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(r.parsed);
        EXPECT_EQ(std::string(r.record.queue.c_str()), "");
        EXPECT_EQ(r.record.maxMsgs, 0);
    }
}

TEST_F(ReadLog, NoWaitWithNothingNewAnswersAtOnceWithTheSameLastId) {
    postLines(1, 3);
    // A lastId of -3 returns just the three lines posted here, although the queue may still hold
    // entries from earlier tests.
    Reply first = run("READ_LOG_NOWAIT", requestText(-3, 10, "LOG"));
    ASSERT_TRUE(first.parsed);
    EXPECT_EQ(std::string(first.record.queue.c_str()), lines(1, 3));
    // With nothing after lastId, the no-wait read answers at once with empty text and the same
    // lastId, so the client can poll again with it.
    Reply again = run("READ_LOG_NOWAIT", requestText(first.record.lastId, 10, "LOG"));
    ASSERT_TRUE(again.ok);
    ASSERT_TRUE(again.parsed);
    EXPECT_TRUE(again.record.queue.isEmpty());
    EXPECT_EQ(again.record.lastId, first.record.lastId);
}

// The short pause makes the waiting read run out of tries quickly. It still answers ok, with empty
// text and lastId unchanged.
TEST_F(ReadLog, WaitingReadGivesUpAfterItsTriesWithLastIdUnchanged) {
    setReadLogPauseForTests(2);
    postLines(1, 1);
    // A no-wait read from -1 with an empty name positions on the newest entry.
    Reply first = run("READ_LOG_NOWAIT", requestText(-1, 0, ""));
    ASSERT_TRUE(first.parsed);
    Reply r = run("READ_LOG", requestText(first.record.lastId, 0, ""));
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.parsed);
    EXPECT_TRUE(r.record.queue.isEmpty());
    EXPECT_EQ(r.record.lastId, first.record.lastId);
}

TEST_F(ReadLog, WaitingReadLeavesEveryLevelOfTheCommandLockAndReturnsALineThatArrives) {
    // Once as a command holds it, once from inside another locked step.
    for (int levels : {1, 2}) {
        SCOPED_TRACE(levels);
        postLines(1, 1);
        Reply first = run("READ_LOG_NOWAIT", requestText(-1, 0, ""));
        ASSERT_TRUE(first.parsed);
        // started is set only after the main thread holds its levels, so the other thread's lock
        // call can succeed only once READ_LOG has let go.
        std::atomic<bool> started{false};
        std::thread other([&] {
            while (!started) Sleep(1);
            // Another command needs the lock: it gets it while READ_LOG waits (with a level
            // still held, only after READ_LOG gave up, too late for the line).
            commandLock().lock();
            postEvent("LOG", RcString("chegou\r\n"), queue_);
            commandLock().unlock();
        });
        StringSerializer serializer(requestText(first.record.lastId, 0, ""));
        RcString error;
        // The lock nests: this thread takes it once or twice before the command, as a command and
        // a locked step within it would.
        for (int i = 0; i < levels; ++i) commandLock().lock();
        started = true;
        bool ok = handleLogCommand("READ_LOG", serializer, error);
        // Read before unlocking, so it shows READ_LOG restored exactly the levels its caller had.
        int levelsAfter = commandLock().heldLevels();
        for (int i = 0; i < levels; ++i) commandLock().unlock();
        other.join();
        ASSERT_TRUE(ok);
        EXPECT_EQ(levelsAfter, levels);
        ReadLogParams reply;
        StringSerializer reader(serializer.output());
        ASSERT_TRUE(reader.load(reply));
        EXPECT_STREQ(reply.queue.c_str(), "chegou\r\n");
        // The entry posted while READ_LOG waited is returned, and lastId moves by exactly one.
        EXPECT_EQ(reply.lastId, first.record.lastId + 1);
    }
}

// The READ_LOG caller here holds no level while another thread holds the lock. The command must
// neither release nor take that holder's lock.
TEST_F(ReadLog, WaitingReadByACallerWithoutTheCommandLockLeavesTheHoldersLockAlone) {
    postLines(1, 1);
    Reply first = run("READ_LOG_NOWAIT", requestText(-1, 0, ""));
    ASSERT_TRUE(first.parsed);
    postLines(2, 2);   // there at once: READ_LOG answers on its first try
    // Manual-reset events order the two threads: held reports that the holder has the lock, and
    // done lets it go on once the main thread has checked.
    UniqueHandle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(held.valid() && done.valid());
    int holderLevelsAfter = -1;
    std::thread holder([&] {
        commandLock().lock();
        SetEvent(held.get());
        // The 20000 ms limit turns a hang into a failed check instead of a blocked test.
        WaitForSingleObject(done.get(), 20000);
        holderLevelsAfter = commandLock().heldLevels();
        commandLock().unlock();
    });
    ASSERT_EQ(WaitForSingleObject(held.get(), 20000), WAIT_OBJECT_0);
    StringSerializer serializer(requestText(first.record.lastId, 0, ""));
    RcString error;
    bool ok = handleLogCommand("READ_LOG", serializer, error);
    // This thread took nothing: the lock is still the holder's.
    bool gotIt = commandLock().try_lock();
    if (gotIt) commandLock().unlock();
    SetEvent(done.get());
    holder.join();
    EXPECT_FALSE(gotIt);
    // The holder still has exactly one level, so READ_LOG did not touch its lock.
    EXPECT_EQ(holderLevelsAfter, 1);
    ASSERT_TRUE(ok);
    ReadLogParams reply;
    StringSerializer reader(serializer.output());
    ASSERT_TRUE(reader.load(reply));
    EXPECT_EQ(std::string(reply.queue.c_str()), lines(2, 2));
    // And nobody holds it now.
    bool freeNow = false;
    // Tried from a new thread because the lock nests: a thread that still held it would succeed
    // here too.
    std::thread([&] {
        freeNow = commandLock().try_lock();
        if (freeNow) commandLock().unlock();
    }).join();
    EXPECT_TRUE(freeNow);
}

// Entries are posted under two sub-names of SYSMON:USR. A name ending in ":*" returns both in
// posting order, while a full sub-name returns only its own entries.
TEST_F(ReadLog, OtherQueuesAndSubNamesAreReadByName) {
    createEventQueue("SYSMON:USR", 4000);
    postEvent("SYSMON:USR:joao", RcString("j1|"));
    postEvent("SYSMON:USR:ana", RcString("a1|"));
    Reply all = run("READ_LOG_NOWAIT", requestText(0, 0, "SYSMON:USR:*"));
    ASSERT_TRUE(all.parsed);
    EXPECT_STREQ(all.record.queue.c_str(), "j1|a1|");
    Reply one = run("READ_LOG_NOWAIT", requestText(0, 0, "SYSMON:USR:ana"));
    ASSERT_TRUE(one.parsed);
    EXPECT_STREQ(one.record.queue.c_str(), "a1|");
}

// The reply is compared byte for byte with a record that toText built from the expected fields.
TEST_F(ReadLog, ReplyTextIsTheReadLogRecord) {
    postLines(1, 1);
    Reply r = run("READ_LOG_NOWAIT", requestText(-1, 0, ""));
    ASSERT_TRUE(r.parsed);
    ReadLogParams expected;
    expected.lastId = r.record.lastId;
    expected.maxMsgs = 0;
    expected.queue = "linha 1\r\n";
    RcString text = StringSerializer::toText(expected);
    StringSerializer serializer(requestText(-1, 0, ""));
    RcString error;
    commandLock().lock();
    ASSERT_TRUE(handleLogCommand("READ_LOG_NOWAIT", serializer, error));
    commandLock().unlock();
    EXPECT_STREQ(serializer.output().c_str(), text.c_str());
    // The serialized record's text names READ_LOG, so the reply is a READ_LOG record and not an
    // echo of the request.
    EXPECT_NE(std::string(text.c_str()).find("READ_LOG"), std::string::npos);
}

// The command word must match exactly, case included. An unhandled word returns false with error
// left empty, which sets it apart from a refused request.
TEST_F(ReadLog, OtherCommandWordsAreNotHandled) {
    Reply r = run("READ_LOGS", requestText(0, 0, ""));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.isEmpty());
    Reply lower = run("read_log", requestText(0, 0, ""));
    EXPECT_FALSE(lower.ok);
}

// A body that does not load as ReadLogParams is refused: false, with the handler's fixed message
// in error and no reply written.
TEST_F(ReadLog, RequestThatIsNotAReadLogRecordIsRefusedWithTheMessage) {
    Reply r = run("READ_LOG_NOWAIT", RcString("<SOMETHING_ELSE>\r\n</SOMETHING_ELSE>\r\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.error.c_str(), "par\xe2metros inv\xe1lidos");
}
