/*
 * Tests the file side of logging. LogChannel formats lines, writes them through a shared LogFile
 * and, when asked, posts them to the LOG queue; open log files are shared by resolved path. Each
 * test points the log data directory at a temporary folder, and the fixture resets the
 * process-wide time source, rename hook, debug flag and directory afterwards. A write that takes a
 * file past its size limit renames it to a time-stamped name and starts an empty file; a rename
 * that fails is tried again only after kRotationRetryLines further lines. The threaded tests check
 * that lines stay whole across rotations and channel switches.
 */
#include <gtest/gtest.h>


#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "support/TestThreads.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/log/LogFormat.h"
#include "core/log/win/LogFile.h"
#include "support/win/ReportedLink.h"

namespace {

class LogFiles : public ::testing::Test {
protected:
    // Debug lines start hidden; a test turns them on itself.
    void SetUp() override {
        setLogDataDirectory(dir_.path().c_str());
        setDebugFlag(false);
    }
    // Each seam is process-wide, so it is reset even after a failing test; otherwise a fake clock
    // or rename would reach the next test.
    void TearDown() override {
        setLogRenameForTests(nullptr);
        setLogTimeSource(nullptr);
        setDebugFlag(false);
        setLogDataDirectory(nullptr);
    }
    std::string logsDir() const { return dir_.file("logs"); }
    // Log files land in the temporary folder's logs subfolder, which matches the "logs/" names the
    // tests open.
    std::string logPath(const std::string& name) const { return dir_.file("logs\\" + name); }

    // A fixed local time: 5 March, 07:09.
    static time_t fixedTime() {
        // tm_isdst -1 lets mktime settle daylight saving, so the local fields come back unchanged
        // and rotated names carry "05-03_07-09".
        struct tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 5;
        tm.tm_hour = 7;
        tm.tm_min = 9;
        tm.tm_sec = 30;
        tm.tm_isdst = -1;
        return mktime(&tm);
    }

    TempDataDir dir_;
};

// Checks only the layout: more than 27 characters so text follows, the tag at 24 to 26 with the
// given letter, and the colons of the time at 13 and 16.
bool lineIsWellFormed(const std::string& line, char letter) {
    return line.size() > 27 && line[24] == ' ' && line[25] == letter && line[26] == ' ' &&
           line[13] == ':' && line[16] == ':';
}

}  // namespace

// Level 7 falls back to E, as in the format tests. splitCrLf drops the terminators, so each line
// from offset 27 equals the message alone.
TEST_F(LogFiles, WriteLogAppendsTimeLevelTextAndCrLf) {
    LogChannel channel;
    channel.open("logs/A.LOG");
    struct Case { int level; char letter; } cases[] = {{0, 'I'}, {1, 'W'}, {2, 'E'}, {4, 'A'}, {7, 'E'}};
    for (const Case& c : cases) writeLog(&channel, c.level, "COMP: nivel %d", c.level);
    channel.close();
    std::string text = readWholeFile(logPath("A.LOG"));
    ASSERT_GE(text.size(), 2u);
    // The file ends with CR LF, so the last line is complete.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> lines = splitCrLf(text);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lineIsWellFormed(lines[i], cases[i].letter)) << lines[i];
        EXPECT_EQ(lines[i].substr(27), "COMP: nivel " + std::to_string(cases[i].level));
    }
}

// LogChannel(true) posts each written line to the LOG queue. A kLogDebug line is neither written
// nor posted while the flag is off.
TEST_F(LogFiles, DebugLinesAreWrittenAndPostedOnlyWhileTheDebugFlagIsOn) {
    EventQueue* logQueue = createEventQueue("LOG", kLogQueueLimit);
    ASSERT_NE(logQueue, nullptr);
    LogChannel channel(true);
    channel.open("logs/D.LOG");
    int lastId = -1;
    RcString before;
    readEventQueue("LOG", 2, lastId, before);   // position at the newest entry

    writeLog(&channel, kLogDebug, "DBG: escondida");
    RcString posted;
    readEventQueue("LOG", 50, lastId, posted);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(readWholeFile(logPath("D.LOG")).empty());

    setDebugFlag(true);
    writeLog(&channel, kLogDebug, "DBG: visivel");
    setDebugFlag(false);
    readEventQueue("LOG", 50, lastId, posted);
    std::string text = readWholeFile(logPath("D.LOG"));
    std::vector<std::string> lines = splitCrLf(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lineIsWellFormed(lines[0], 'D'));
    EXPECT_EQ(lines[0].substr(27), "DBG: visivel");
    // With the flag on, the posted text equals the file content byte for byte, CR LF included.
    EXPECT_EQ(std::string(posted.c_str()), text);
}

// LogChannel(false) still writes its file, but nothing reaches the queue.
TEST_F(LogFiles, ChannelWithoutPostFlagPostsNothing) {
    createEventQueue("LOG", kLogQueueLimit);
    int lastId = -1;
    RcString ignored;
    readEventQueue("LOG", 2, lastId, ignored);
    LogChannel quiet(false);
    quiet.open("logs/Q.LOG");
    writeLog(&quiet, kLogInfo, "Q: nao postada");
    RcString posted;
    readEventQueue("LOG", 50, lastId, posted);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(readWholeFile(logPath("Q.LOG")).empty());
}

// Three spellings of one path give one shared object with three users, and the count of open files
// grows by one. closeLogFile drops a user; the file closes and leaves the count only when the last
// user goes.
TEST_F(LogFiles, DifferentSpellingsOfOnePathShareOneLogFile) {
    int before = openLogFileCount();
    std::shared_ptr<LogFile> a = openLogFile("logs/GLOBAL.LOG");
    std::shared_ptr<LogFile> b = openLogFile("LOGS\\GLOBAL.LOG");
    std::shared_ptr<LogFile> c = openLogFile("Logs//global.log");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->users(), 3);
    EXPECT_EQ(openLogFileCount(), before + 1);
    closeLogFile(b);
    closeLogFile(c);
    EXPECT_EQ(a->users(), 1);
    EXPECT_TRUE(a->isOpen());
    // writeLine takes the length explicitly: 3 bytes for "x\r\n".
    EXPECT_TRUE(a->writeLine("x\r\n", 3));
    closeLogFile(a);
    // The pointer a is still valid after the last close, but the file reports itself closed.
    EXPECT_FALSE(a->isOpen());
    EXPECT_EQ(openLogFileCount(), before);
    // Opened again it is a new shared file that appends to what is there.
    std::shared_ptr<LogFile> again = openLogFile("logs/GLOBAL.LOG");
    EXPECT_EQ(again->users(), 1);
    // A reopened file starts bytesWritten at the size already on disk, 3 here.
    EXPECT_EQ(again->bytesWritten(), 3u);
    closeLogFile(again);
}

TEST_F(LogFiles, WriteGoingOverTheLimitRotatesToTheTimeStampedNameAndStartsAFreshFile) {
    setLogTimeSource([] { return fixedTime(); });
    LogChannel channel;
    channel.open("logs/GLOBAL.LOG");
    std::shared_ptr<LogFile> file = channel.file();
    file->setSizeLimit(100);
    writeLog(&channel, kLogInfo, "R: primeira linha com algum texto");    // 62 bytes
    EXPECT_EQ(file->bytesWritten(), 62u);
    // The header is 27 bytes, the text 32 and CR LF 2, so this line is 61 bytes, and 62 + 61 = 123
    // passes the limit of 100. The crossing line is written first, so the rotated file holds both
    // lines and the new file starts at 0.
    writeLog(&channel, kLogInfo, "R: segunda linha com algum texto");     // over 100: rotates
    EXPECT_EQ(file->bytesWritten(), 0u);
    std::string rotated = logPath("GLOBAL.LOG_05-03_07-09.LOG");
    ASSERT_TRUE(fileExistsAt(rotated));
    std::vector<std::string> old = splitCrLf(readWholeFile(rotated));
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[1].substr(27), "R: segunda linha com algum texto");
    EXPECT_TRUE(readWholeFile(logPath("GLOBAL.LOG")).empty());
    writeLog(&channel, kLogInfo, "R: terceira");
    std::vector<std::string> fresh = splitCrLf(readWholeFile(logPath("GLOBAL.LOG")));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].substr(27), "R: terceira");
}

// Rotations in one minute take the plain name, then -1. Since -2 already exists, the third jumps
// to -3 and leaves the earlier run's file untouched. Each rotated file holds only what was written
// since the rotation before it.
TEST_F(LogFiles, RotationsInTheSameMinuteCountUpAndNeverOverwriteAnEarlierRotatedLog) {
    setLogTimeSource([] { return fixedTime(); });
    std::shared_ptr<LogFile> file = openLogFile("logs/S.LOG");
    // A rotated log of an earlier run already holds "-2".
    testsupport::writeFile(logPath("S.LOG_05-03_07-09-2.LOG"), "earlier run\r\n");

    file->writeLine("one\r\n", 5);
    EXPECT_TRUE(file->rotate());
    file->writeLine("two\r\n", 5);
    EXPECT_TRUE(file->rotate());
    file->writeLine("three\r\n", 7);
    EXPECT_TRUE(file->rotate());
    closeLogFile(file);

    EXPECT_EQ(readWholeFile(logPath("S.LOG_05-03_07-09.LOG")), "one\r\n");
    EXPECT_EQ(readWholeFile(logPath("S.LOG_05-03_07-09-1.LOG")), "two\r\n");
    EXPECT_EQ(readWholeFile(logPath("S.LOG_05-03_07-09-2.LOG")), "earlier run\r\n");
    EXPECT_EQ(readWholeFile(logPath("S.LOG_05-03_07-09-3.LOG")), "three\r\n");
}

namespace {

// Counts calls of the fake rename, and is atomic because any writing thread may rotate.
std::atomic<int> g_renameTries{0};

// Refuses every rename and sets ERROR_SHARING_VIOLATION as the last error, as a file held open
// elsewhere would.
bool failingRename(const char*, const char*) {
    ++g_renameTries;
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

}  // namespace

// Each line is about 40 bytes, so the limit of 100 is passed within the first few lines. The first
// rename is tried then; after that, one rename per kRotationRetryLines + 1 lines.
TEST_F(LogFiles, RenameThatFailsIsTriedAgainOnlyAfterManyLinesAndEveryLineStaysInTheFile) {
    setLogTimeSource([] { return fixedTime(); });
    setLogRenameForTests(&failingRename);
    g_renameTries = 0;
    LogChannel channel;
    channel.open("logs/B.LOG");
    std::shared_ptr<LogFile> file = channel.file();
    file->setSizeLimit(100);
    constexpr int kLines = 3 * LogFile::kRotationRetryLines;
    std::vector<int> triedAt;
    for (int i = 0; i < kLines; ++i) {
        int before = g_renameTries;
        writeLog(&channel, kLogInfo, "B: linha %d", i);
        if (g_renameTries != before) triedAt.push_back(i);
    }
    // The first line past the limit tries; then one try per kRotationRetryLines + 1 lines.
    ASSERT_GE(triedAt.size(), 2u);
    EXPECT_LT(triedAt[0], 5);
    for (size_t k = 1; k < triedAt.size(); ++k)
        EXPECT_EQ(triedAt[k] - triedAt[k - 1], LogFile::kRotationRetryLines + 1) << k;
    // The tries fall at triedAt[0], triedAt[0] + (kRotationRetryLines + 1) and so on, up to line
    // kLines - 1. This formula counts them.
    EXPECT_EQ(static_cast<int>(triedAt.size()), 1 + (kLines - 1 - triedAt[0]) / (LogFile::kRotationRetryLines + 1));
    // An explicit rotation reports the failure; the file stays in use.
    EXPECT_FALSE(file->rotate());
    EXPECT_TRUE(file->isOpen());

    // Once renaming works again, the next try rotates: the rotated log holds every line.
    setLogRenameForTests(nullptr);
    int extra = 0;
    // At most kRotationRetryLines + 1 extra lines are written, enough to reach the next try. The
    // loop stops as soon as a second file appears.
    while (filesIn(logsDir()).size() == 1 && extra <= LogFile::kRotationRetryLines)
        writeLog(&channel, kLogInfo, "B: linha %d", kLines + extra++);
    channel.close();
    ASSERT_EQ(filesIn(logsDir()).size(), 2u);
    std::vector<std::string> lines = splitCrLf(readWholeFile(logPath("B.LOG_05-03_07-09.LOG")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines + extra));
    for (int i = 0; i < kLines + extra; ++i)
        ASSERT_EQ(lines[i].substr(27), "B: linha " + std::to_string(i)) << i;
    EXPECT_TRUE(readWholeFile(logPath("B.LOG")).empty());
}

// Wine makes no junctions: the logs folder is reported as one by the attribute seam. The
// rotation's rename is refused with a line in the log itself, which goes on where it is.
TEST_F(LogFiles, ALogBehindAJunctionIsNotRotatedAndSaysSo) {
    // While link exists, the logs folder is reported as a link.
    std::shared_ptr<LogFile> file = openLogFile("logs/J.LOG");
    ASSERT_TRUE(file->writeLine("antes\r\n", 7));
    {
        testsupport::ReportedLink link(logsDir());
        // rotate returns false and writes an E line into the log itself; the file stays open for
        // later writes.
        EXPECT_FALSE(file->rotate());
    }
    EXPECT_EQ(filesIn(logsDir()).size(), 1u);
    EXPECT_TRUE(file->writeLine("depois\r\n", 8));
    closeLogFile(file);
    const std::vector<std::string> lines = splitCrLf(readWholeFile(logPath("J.LOG")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "antes");
    EXPECT_TRUE(lineIsWellFormed(lines[1], 'E')) << lines[1];
    EXPECT_EQ(lines[1].find("LOG: rotação recusado: "), 27u) << lines[1];
    EXPECT_NE(lines[1].find("J.LOG passa por uma junção ou link simbólico"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "depois");
}

// rotateIfLarger rotates only when the file's size is above its argument. An empty file, or 150
// bytes checked against 200, is left alone; 150 bytes checked against 100 rotates and resets
// bytesWritten.
TEST_F(LogFiles, RotateIfLargerLooksAtTheFileOnDisk) {
    std::shared_ptr<LogFile> file = openLogFile("logs/H.LOG");
    file->rotateIfLarger(100);   // empty: nothing
    EXPECT_EQ(filesIn(logsDir()).size(), 1u);
    std::string chunk(150, 'x');
    file->writeLine(chunk.c_str(), static_cast<int>(chunk.size()));
    file->rotateIfLarger(200);   // not above: nothing
    EXPECT_EQ(filesIn(logsDir()).size(), 1u);
    file->rotateIfLarger(100);
    EXPECT_EQ(filesIn(logsDir()).size(), 2u);
    EXPECT_EQ(file->bytesWritten(), 0u);
    closeLogFile(file);
}

// A plain file in place of the logs folder is renamed with ".cv" appended, with its content kept,
// and a real folder is made, so the open still succeeds.
TEST_F(LogFiles, PlainFileNamedLogsIsMovedAsideToLogsCv) {
    testsupport::writeFile(logsDir(), "not a folder");
    std::shared_ptr<LogFile> file = openLogFile("logs/X.LOG");
    EXPECT_TRUE(directoryExistsAt(logsDir()));
    EXPECT_EQ(readWholeFile(logsDir() + ".cv"), "not a folder");
    EXPECT_TRUE(file->isOpen());
    EXPECT_TRUE(file->writeLine("ok\r\n", 4));
    closeLogFile(file);
    EXPECT_EQ(readWholeFile(logPath("X.LOG")), "ok\r\n");
}

// Missing folders leave the file closed. writeLine returns false and counts nothing, and
// rotateIfLarger(0) and closeLogFile are still accepted.
TEST_F(LogFiles, FileThatCannotBeOpenedSwallowsWritesSilently) {
    std::shared_ptr<LogFile> file = openLogFile("logs/no\\such\\folder\\F.LOG");
    EXPECT_FALSE(file->isOpen());
    EXPECT_FALSE(file->writeLine("x\r\n", 3));
    EXPECT_EQ(file->bytesWritten(), 0u);
    file->rotateIfLarger(0);
    closeLogFile(file);
}

// Each line is 27 + 40 + 2 = 69 bytes, so 2400 lines make about 165600 bytes against a limit of
// 40000, forcing several rotations. Every file must end in CR LF, and each thread and index pair
// must appear exactly once across all files.
TEST_F(LogFiles, ManyThreadsWritingAtOnceLeaveEveryLineWholeAcrossRotations) {
    LogChannel channel;
    channel.open("logs/T.LOG");
    channel.file()->setSizeLimit(40000);
    constexpr int kThreads = 8, kLines = 300;
    testsupport::runTogether(kThreads, [&](int t) {
        for (int i = 0; i < kLines; ++i)
            writeLog(&channel, kLogWarning, "T%d: linha %d %s", t, i, "..........................");
    });
    channel.close();

    std::set<std::pair<int, int>> seen;
    std::vector<std::string> names = filesIn(logsDir());
    EXPECT_GT(names.size(), 1u);   // rotated on the way
    for (const std::string& name : names) {
        std::string text = readWholeFile(logsDir() + "\\" + name);
        ASSERT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") << name;
        for (const std::string& line : splitCrLf(text)) {
            ASSERT_TRUE(lineIsWellFormed(line, 'W')) << line;
            int t = -1, i = -1;
            char tail[64] = {};
            // %63s stops at the first blank and fits tail's 64 bytes with the terminator, so it
            // reads exactly the run of dots.
            ASSERT_EQ(sscanf(line.c_str() + 27, "T%d: linha %d %63s", &t, &i, tail), 3) << line;
            EXPECT_STREQ(tail, "..........................");
            EXPECT_TRUE(seen.insert({t, i}).second) << line;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The main thread keeps reopening the channel on A.LOG and B.LOG in turn while four threads write.
// Every line must land whole in one of the two files.
TEST_F(LogFiles, ChannelSwitchedToAnotherFileWhileOthersWriteLosesNoLine) {
    LogChannel channel;
    channel.open("logs/A.LOG");
    constexpr int kThreads = 4, kLines = 400;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) writeLog(&channel, kLogInfo, "S%d: %d", t, i);
            --running;
        });
    // Bounded by 100000 switches, so the loop ends even if the writers lag.
    for (int n = 0; running > 0 && n < 100000; ++n) channel.open(n % 2 ? "logs/A.LOG" : "logs/B.LOG");
    for (auto& th : threads) th.join();
    channel.close();
    // After close no log file is left open, so each switch released the file it left.
    EXPECT_EQ(openLogFileCount(), 0);

    std::set<std::pair<int, int>> seen;
    for (const char* name : {"A.LOG", "B.LOG"}) {
        for (const std::string& line : splitCrLf(readWholeFile(logPath(name)))) {
            ASSERT_TRUE(lineIsWellFormed(line, 'I')) << line;
            int t = -1, i = -1;
            ASSERT_EQ(sscanf(line.c_str() + 27, "S%d: %d", &t, &i), 2) << line;
            seen.insert({t, i});
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// writeLogRaw writes time, the E tag and the text, but adds nothing to bytesWritten.
TEST_F(LogFiles, CrashTimeWriterWritesTimeErrorTagAndTextWithoutCounting) {
    LogChannel channel;
    channel.open("logs/C.LOG");
    writeLogRaw(&channel, "CRASH: excecao 0xC0000005");
    EXPECT_EQ(channel.file()->bytesWritten(), 0u);
    channel.close();
    std::vector<std::string> lines = splitCrLf(readWholeFile(logPath("C.LOG")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lineIsWellFormed(lines[0], 'E'));
    EXPECT_EQ(lines[0].substr(27), "CRASH: excecao 0xC0000005");
}

// A channel that was never opened drops both kinds of writes, and file() stays null.
TEST_F(LogFiles, ChannelWithoutFileWritesNowhere) {
    LogChannel channel;
    writeLog(&channel, kLogInfo, "N: nada");
    writeLogRaw(&channel, "N: nada");
    EXPECT_EQ(channel.file(), nullptr);
}

// Moving the end of file makes a 10000001-byte GLOBAL.LOG without writing data. initLogging
// rotates it at once, so two files are left.
TEST_F(LogFiles, InitLoggingOpensTheGlobalLogWithItsLimitAndTheLogQueue) {
    // An oversized global log from an earlier run is rotated at once.
    CreateDirectoryA(logsDir().c_str(), nullptr);
    {
        HANDLE h = CreateFileA(logPath("GLOBAL.LOG").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = 10000001;
        SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        CloseHandle(h);
    }
    // Opens the global channel with kGlobalLogSizeLimit, creates the LOG queue with
    // kLogQueueLimit, and writes one INIT line that also goes to that queue.
    initLogging("logs\\GLOBAL.LOG");
    std::shared_ptr<LogFile> global = globalLogChannel()->file();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->sizeLimit(), kGlobalLogSizeLimit);
    EXPECT_EQ(filesIn(logsDir()).size(), 2u);
    EventQueue* q = eventQueues().findQueue("LOG");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->created);
    EXPECT_EQ(q->limit, kLogQueueLimit);

    std::vector<std::string> lines = splitCrLf(readWholeFile(logPath("GLOBAL.LOG")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lineIsWellFormed(lines[0], 'I'));
    EXPECT_EQ(lines[0].substr(27, 6), "INIT: ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " iniciando");

    int lastId = -1;
    RcString posted;
    readEventQueue("LOG", 2, lastId, posted);
    // The posted entry is the file's single line plus its CR LF.
    EXPECT_EQ(std::string(posted.c_str()), lines[0] + "\r\n");
    // After shutdown the global channel holds no file.
    shutdownLogging();
    EXPECT_EQ(globalLogChannel()->file(), nullptr);
}

// The flag turns on only for exactly "on"; other letter cases, a trailing blank, "1" and the empty
// value leave it off.
TEST(DebugFlag, SetsOnlyForTheExactValueOn) {
    struct Case { const char* value; bool on; } cases[] = {
        {"on", true}, {"ON", false}, {"On", false}, {"on ", false}, {"1", false}, {"", false},
    };
    for (const Case& c : cases) {
        setDebugFlag(false);
        SetEnvironmentVariableA("CV_SET_DEBUG", c.value);
        // The value is set in both the process environment and the C runtime's copy, so either
        // lookup sees it.
        _putenv_s("CV_SET_DEBUG", c.value);
        setDebugFlagFromEnvironment();
        EXPECT_EQ(debugFlag(), c.on) << "'" << c.value << "'";
    }
    // An empty value removes the variable from the C runtime's copy, and the flag is turned off
    // for later tests.
    _putenv_s("CV_SET_DEBUG", "");
    setDebugFlag(false);
}
