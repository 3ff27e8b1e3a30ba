// The service's timer list under the Windows build: faulting callbacks are caught by the
// structured-exception guard and reported in the global log.
#include "core/timers/win/ServiceTimers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/log/Log.h"
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/TestWait.h"
#include "support/win/TestDumps.h"
#include "support/win/TestFolders.h"

// A leaf routine whose store through a null pointer is the instruction at
// timerFaultSite, so that the fault's address is known.
extern "C" void timerFaultingStore();
extern "C" const char timerFaultSite[];
asm(R"(
    .text
    .globl timerFaultingStore
    .globl timerFaultSite
timerFaultingStore:
    xorl %eax, %eax
timerFaultSite:
    movl $1, (%rax)
    ret
)");

namespace {

// The global log of this test process, in a folder of its own that is also the data
// directory (crash dumps).
const std::string& dataFolder() {
    static std::string dir;
    static std::once_flag once;
    std::call_once(once, [] {
        dir = testsupport::buildTempFolder(CV_BINARY_DIR) + "\\" + testsupport::uniqueName("timers");
        CreateDirectoryA(dir.c_str(), nullptr);
        SetEnvironmentVariableA("CVDATADIR", dir.c_str());
        forgetDataDirForTests();
        setLogDataDirectory((dir + "\\").c_str());
        initLogging("timers.log");
    });
    return dir;
}

const std::string& logPath() {
    static const std::string path = dataFolder() + "\\timers.log";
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

// A fault in the timer thread's own code is reported with the fault's code and address
// (not the reporter's) in the log, and in the dump's exception record and context.
TEST(ServiceTimers, FaultInTheTimerThreadIsReportedAtTheFaultingInstruction) {
    logPath();
    serviceTimerEnvironment().runThreadBody([] { timerFaultingStore(); });

    char address[32];
    std::snprintf(address, sizeof address, "0x%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(timerFaultSite)));
    const std::string log = readLog();
    EXPECT_EQ(1u, testsupport::countOf(log, std::string("MINIDUMP: TIMER: Exception: code 0xc0000005, address ") + address)) << log;
    EXPECT_EQ(1u, testsupport::countOf(log, std::string("MINIDUMP cause: 0xc0000005, address ") + address)) << log;

    const std::string dumps = dataFolder() + "\\Minidump";
    const std::vector<std::string> names = testsupport::filesIn(dumps, "*.dmp");
    ASSERT_EQ(1u, names.size());
    const testsupport::DumpException e =
        testsupport::dumpException(testsupport::readFile(dumps + "\\" + names[0]));
    ASSERT_TRUE(e.found);
    EXPECT_EQ(static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION), e.code);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(timerFaultSite), e.address);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(timerFaultSite), e.contextRip);
}

}  // namespace
