// The service's timer list under the Windows build: faulting callbacks are caught by the
// structured-exception guard and reported in the global log.
#include "core/timers/win/ServiceTimers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/log/Log.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"

namespace {

// The global log of this test process, in a folder of its own.
const std::string& logPath() {
    static std::string path;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string dir =
            testsupport::buildTempFolder(CV_BINARY_DIR) + "\\" + testsupport::uniqueName("timers");
        CreateDirectoryA(dir.c_str(), nullptr);
        setLogDataDirectory((dir + "\\").c_str());
        initLogging("timers.log");
        path = dir + "\\timers.log";
    });
    return path;
}

std::string readLog() { return testsupport::readFile(logPath()); }

std::atomic<int> gFired{0};

void countFired(void*, uint32_t) { ++gFired; }

void accessViolation(void*, uint32_t) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

TEST(ServiceTimers, FaultingCallbackLosesItsTimerAndIsLogged) {
    logPath();
    std::atomic<int64_t> now{1800000000};
    TimerEnvironment env = serviceTimerEnvironment();
    env.now = [&] { return now.load(); };
    TimerList list(env, now);
    int owner = 0;
    gFired = 0;
    list.setTimer(&owner, accessViolation, 731, kTimerRepeat, 10);
    list.setTimer(&owner, countFired, 732, kTimerRepeat, 10);
    now += 11;
    list.tick();
    EXPECT_FALSE(list.has(&owner, 731));
    EXPECT_TRUE(list.has(&owner, 732));
    EXPECT_EQ(1, gFired.load());
    EXPECT_NE(std::string::npos, readLog().find(" W TIMER: Timer inválido (id = 731). removendo"));
    now += 11;
    list.tick();
    EXPECT_EQ(2, gFired.load());
}

TEST(ServiceTimers, ThreadFiresTimersAndTheListOutlivesIt) {
    logPath();
    int owner = 0;
    gFired = 0;
    ASSERT_TRUE(setTimer(&owner, accessViolation, 741, kTimerOnce, 0));
    ASSERT_TRUE(setTimer(&owner, countFired, 742, kTimerOnce, 0));
    ASSERT_TRUE(startTimerThread());
    testsupport::waitUntil([] { return gFired.load() != 0; }, 10000, 50);   // first tick after 2 s
    EXPECT_EQ(1, gFired.load());
    EXPECT_TRUE(stopTimerThread());
    EXPECT_FALSE(stopTimerThread());
    EXPECT_NE(std::string::npos, readLog().find("TIMER: Timer inválido (id = 741). removendo"));
    // Timers can still be set and removed after the thread has gone.
    EXPECT_TRUE(setTimer(&owner, countFired, 743, kTimerRepeat, 60));
    removeTimers(&owner);
    EXPECT_EQ(0u, processTimers().size());
}

}  // namespace
