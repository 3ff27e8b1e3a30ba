#include "core/sys/win/ChildProcess.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "SysTestSupport.h"
#include "support/TestWait.h"

using systest::childCommand;
using systest::Watchdog;

namespace {

std::string readAll(HANDLE pipe) {
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr)) out.append(buf, n);
    return out;
}

bool stillRunning(DWORD processId) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!h) return false;
    bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

TEST(ChildProcess, CapturesOutputAndFullExitCode) {
    ChildProcess child;
    ASSERT_TRUE(child.createStdoutPipe());
    ASSERT_TRUE(child.start(childCommand("print hello 0x1234567").c_str()));
    Watchdog dog(child.processId(), 30000);
    EXPECT_EQ("hello", readAll(child.stdoutRead()));
    EXPECT_EQ(0x1234567, child.wait());
    EXPECT_FALSE(dog.fired());
    // The ended child's handles are closed by the wait.
    EXPECT_EQ(nullptr, child.processHandle());
    EXPECT_EQ(nullptr, child.stdoutRead());
    EXPECT_FALSE(child.waiting());
}

TEST(ChildProcess, RunAndCaptureCollectsCommandOutput) {
    struct Case {
        std::string command;
        std::string expected;
    } cases[] = {
        {childCommand("print hello 3"), "hello"},
        {childCommand("repeat 20000 z"), std::string(20000, 'z')},
        {"cmd /c echo hello& exit 3", "hello\r\n"},
    };
    for (const Case& c : cases) {
        RcString out = "old";
        EXPECT_TRUE(runAndCapture(c.command.c_str(), out)) << c.command;
        EXPECT_EQ(c.expected, std::string(out.c_str(), out.length())) << c.command;
    }
}

// A child that never ends by itself holds its output pipe open: the captured run ends it
// at the bound and says so instead of waiting for ever.
TEST(ChildProcess, CapturedRunOfAChildThatNeverEndsIsTerminatedAtTheBound) {
    char name[64];
    std::snprintf(name, sizeof name, "cv-hang-release-%lu", ::GetCurrentProcessId());
    UniqueHandle release(::CreateEventA(nullptr, TRUE, FALSE, name));
    ASSERT_TRUE(release);
    RcString out = "old";
    bool timedOut = false;
    bool result = true;
    std::atomic<bool> done{false};
    std::thread run([&] {
        // The bound leaves a loaded machine time to start the child and see its first
        // output; the child never ends by itself.
        result = runAndCapture(childCommand(std::string("hang partial ") + name).c_str(), out, 5000,
                               &timedOut);
        done = true;
    });
    const bool returned = testsupport::waitUntil([&] { return done.load(); }, 60000);
    ::SetEvent(release.get());   // lets the child go if the run did not end it
    run.join();
    EXPECT_TRUE(returned) << "the captured run kept waiting for a child that never ends";
    EXPECT_FALSE(result);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(RcString("partial"), out);

    // A child that ends within the bound is no time-out.
    EXPECT_TRUE(runAndCapture(childCommand("print done 0").c_str(), out, 60000, &timedOut));
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(RcString("done"), out);
}

TEST(ChildProcess, CmdExitCodeReachesWait) {
    ChildProcess child;
    ASSERT_TRUE(child.createStdoutPipe());
    ASSERT_TRUE(child.start("cmd /c echo hello & exit 3"));
    Watchdog dog(child.processId(), 30000);
    EXPECT_EQ("hello \r\n", readAll(child.stdoutRead()));
    EXPECT_EQ(3, child.wait());
}

TEST(ChildProcess, CommandThatCannotStartLeavesOutputUntouched) {
    RcString out = "untouched";
    EXPECT_FALSE(runAndCapture("Z:\\no\\such\\folder\\missing-program-cv.exe", out));
    EXPECT_EQ(RcString("untouched"), out);

    ChildProcess child;
    EXPECT_FALSE(child.start("Z:\\no\\such\\folder\\missing-program-cv.exe"));
    EXPECT_FALSE(child.errorText().isEmpty());
    EXPECT_EQ(0, child.errorText().find("\r"));
    EXPECT_EQ(ChildProcess::kNoProcess, child.wait());
}

TEST(ChildProcess, WaitWithoutProcessGivesMinus16) {
    ChildProcess child;
    EXPECT_EQ(-16, child.wait());
    EXPECT_FALSE(child.waiting());
}

TEST(ChildProcess, StdinPipeReachesChildAndEndOfFileArrives) {
    // The child copies its input until end of file: it only ends if no process (itself
    // included) holds another copy of the parent's write end.
    ChildProcess child;
    ASSERT_TRUE(child.createStdinPipe());
    ASSERT_TRUE(child.createStdoutPipe());
    ASSERT_TRUE(child.start(childCommand("cat").c_str()));
    Watchdog dog(child.processId(), 30000);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(child.stdinWrite(), "abc\nline two\n", 13, &n, nullptr));
    child.closeStdinWrite();
    EXPECT_EQ("abc\nline two\n", readAll(child.stdoutRead()));
    EXPECT_EQ(0, child.wait());
    EXPECT_FALSE(dog.fired());
}

volatile bool g_abortFromTimer = false;
void CALLBACK setAbortOnTimer(HWND, UINT, UINT_PTR, DWORD) { g_abortFromTimer = true; }

TEST(ChildProcess, AbortFlagSetByTimerEndsWaitAndLeavesChildRunning) {
    ChildProcess child;
    ASSERT_TRUE(child.start(childCommand("sleep 60000").c_str()));
    Watchdog dog(child.processId(), 60000);
    DWORD pid = child.processId();
    g_abortFromTimer = false;
    UINT_PTR timer = ::SetTimer(nullptr, 0, 50, setAbortOnTimer);
    ASSERT_NE(0u, timer);
    EXPECT_EQ(999999, child.wait(&g_abortFromTimer));
    ::KillTimer(nullptr, timer);
    EXPECT_FALSE(child.waiting());
    EXPECT_TRUE(stillRunning(pid));
    EXPECT_NE(nullptr, child.processHandle());
    child.terminate(5);
    EXPECT_EQ(nullptr, child.processHandle());
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (h) {
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(h, 10000));
        ::CloseHandle(h);
    }
}

TEST(ChildProcess, AbortFlagSetByOtherThreadActsOnPostedMessage) {
    ChildProcess child;
    ASSERT_TRUE(child.start(childCommand("sleep 60000").c_str()));
    Watchdog dog(child.processId(), 60000);
    volatile bool abort = false;
    // Make sure this thread has a message queue before the other thread posts to it.
    MSG msg;
    ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    DWORD self = ::GetCurrentThreadId();
    std::thread poster([&] {
        ::Sleep(50);
        abort = true;
        ::PostThreadMessageA(self, WM_USER + 7, 0, 0);
    });
    EXPECT_EQ(ChildProcess::kAborted, child.wait(&abort));
    poster.join();
    EXPECT_TRUE(stillRunning(child.processId()));
    child.terminate(0);
}

TEST(ChildProcess, AbortFlagAlreadySetReturnsZeroAtOnce) {
    ChildProcess child;
    ASSERT_TRUE(child.start(childCommand("sleep 60000").c_str()));
    Watchdog dog(child.processId(), 60000);
    volatile bool abort = true;
    EXPECT_EQ(0, child.wait(&abort));
    EXPECT_FALSE(child.waiting());
    EXPECT_TRUE(stillRunning(child.processId()));
    child.terminate(0);
}

TEST(ChildProcess, TerminateAfterWaitClosesNothingTwice) {
    ChildProcess child;
    ASSERT_TRUE(child.createStdoutPipe());
    ASSERT_TRUE(child.createStdinPipe());
    ASSERT_TRUE(child.start(childCommand("print x 0").c_str()));
    const HANDLE freed[] = {child.processHandle(), child.stdinWrite(), child.stdoutRead()};
    readAll(child.stdoutRead());
    EXPECT_EQ(0, child.wait());
    EXPECT_EQ(nullptr, child.processHandle());
    EXPECT_EQ(nullptr, child.stdinWrite());
    EXPECT_EQ(nullptr, child.stdoutRead());

    // The values freed by the wait are handed out again, to events of ours: a second
    // close (or a termination through a stale value) would hit these.
    std::vector<HANDLE> events;
    for (int i = 0; i < 64; ++i) {
        HANDLE e = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, e);
        events.push_back(e);
    }
    for (HANDLE value : freed)
        ASSERT_NE(events.end(), std::find(events.begin(), events.end(), value))
            << "handle value " << value << " was not handed out again";
    child.terminate(130);
    child.terminate(130);
    for (HANDLE e : events) {
        EXPECT_TRUE(::SetEvent(e)) << "handle " << e << " was closed behind our back";
        ::CloseHandle(e);
    }
}

TEST(ChildProcess, TerminateDuringWaitLeavesHandlesToTheWaitingThread) {
    ChildProcess child;
    ASSERT_TRUE(child.start(childCommand("sleep 60000").c_str()));
    Watchdog dog(child.processId(), 60000);
    std::thread killer([&] {
        testsupport::waitUntil([&] { return child.waiting(); }, 10000, 5);
        child.terminate(7);
    });
    EXPECT_EQ(7, child.wait());
    killer.join();
    EXPECT_EQ(nullptr, child.processHandle());
}

// A pipe made ready for one child must not reach a child started by someone else in the
// meantime: that child would hold the write end, and the reader would never see the end
// of the output (runAndCapture would hang as long as the other child runs).
TEST(ChildProcess, PipePreparedForOneChildDoesNotReachAnother) {
    ChildProcess first;
    ASSERT_TRUE(first.createStdoutPipe());

    ChildProcess other;   // keeps running until its standard input ends
    ASSERT_TRUE(other.createStdinPipe());
    ASSERT_TRUE(other.start(childCommand("cat").c_str()));
    Watchdog otherDog(other.processId(), 60000);

    ASSERT_TRUE(first.start(childCommand("print hello 0").c_str()));
    Watchdog firstDog(first.processId(), 30000);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(first.processHandle(), 30000));

    char buf[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(first.stdoutRead(), buf, sizeof buf, &n, nullptr));
    EXPECT_EQ("hello", std::string(buf, n));
    // Every write end is closed now that the first child has ended: the pipe is broken.
    DWORD available = 0;
    const BOOL peeked = ::PeekNamedPipe(first.stdoutRead(), nullptr, 0, nullptr, &available, nullptr);
    const DWORD error = ::GetLastError();
    EXPECT_FALSE(peeked) << "another process still holds the write end";
    if (!peeked) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), error);
    }
    EXPECT_EQ(0, first.wait());

    other.closeStdinWrite();
    EXPECT_EQ(0, other.wait());
    EXPECT_FALSE(otherDog.fired());
}

// Children started at once from many threads each get only their own pipe ends.
TEST(ChildProcess, ConcurrentCapturesEachEndWithTheirOwnChild) {
    ChildProcess holder;   // a long-lived child started while the captures run
    ASSERT_TRUE(holder.createStdinPipe());
    std::vector<std::thread> threads;
    std::vector<std::string> outputs(4);
    std::vector<int> started(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &outputs, &started] {
            RcString out;
            started[size_t(t)] = runAndCapture(childCommand("repeat 3000 " + std::string(1, char('a' + t))).c_str(), out) ? 1 : 0;
            outputs[size_t(t)] = out.c_str();
        });
    }
    ASSERT_TRUE(holder.start(childCommand("cat").c_str()));
    Watchdog holderDog(holder.processId(), 60000);
    for (auto& th : threads) th.join();
    holder.closeStdinWrite();
    EXPECT_EQ(0, holder.wait());
    EXPECT_FALSE(holderDog.fired()) << "a capture waited for the long-lived child";
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(1, started[size_t(t)]);
        EXPECT_EQ(std::string(3000, char('a' + t)), outputs[size_t(t)]);
    }
}

TEST(ChildProcess, WorkingDirectoryIsHandedToTheChild) {
    systest::TempFolder dir;
    ChildProcess child;
    child.setDirectory(dir.path().c_str());
    ASSERT_TRUE(child.createStdoutPipe());
    ASSERT_TRUE(child.start("cmd /c cd"));
    Watchdog dog(child.processId(), 30000);
    std::string out = readAll(child.stdoutRead());
    child.wait();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_TRUE(endsWithNoCase(out, dir.path())) << out;
}

TEST(ProcessHelpers, ImageNameAndKillOfAChild) {
    ChildProcess child;
    ASSERT_TRUE(child.start(childCommand("sleep 60000").c_str()));
    Watchdog dog(child.processId(), 60000);
    RcString name = "old";
    EXPECT_TRUE(getProcessImageName(child.processId(), name));
    EXPECT_TRUE(endsWithNoCase(name.c_str(), "\\sys_test_child.exe")) << name.c_str();
    EXPECT_EQ('\\', name.c_str()[0]) << "device-path form expected: " << name.c_str();

    EXPECT_TRUE(killProcess(child.processId()));
    EXPECT_EQ(0, child.wait());
    EXPECT_FALSE(dog.fired());
}

TEST(ProcessHelpers, UnknownProcessGivesEmptyNameAndFalse) {
    RcString name = "old";
    EXPECT_FALSE(getProcessImageName(0xFFFFFFF0ul, name));
    EXPECT_TRUE(name.isEmpty());
    EXPECT_FALSE(killProcess(0xFFFFFFF0ul));
}

}  // namespace
