// A fault in the service body, under the real service manager: the service wrapper writes
// the crash report and stops the service with a service-specific error (the exception
// code), or, with ExitAtCrash, the report ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crash/CrashTexts.h"
#include "core/sys/win/Handles.h"
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/TestWait.h"
#include "support/win/TestDumps.h"
#include "support/win/TestFolders.h"

namespace {

using namespace testsupport;

// The one service name these tests install under; each run deletes any service left under it
// before creating its own, and deletes its own at the end.
const char kFaultingServiceName[] = "CvFaultingServiceTest";

// ok is false when the status query failed; status then stays zeroed, and a dwCurrentState of 0
// matches no service state, so polling loops keep waiting instead of passing.
struct ServiceState {
    bool ok = false;
    SERVICE_STATUS_PROCESS status = {};
};

// The status lands straight in the fixed-size struct; the size reported in needed is not used.
ServiceState queryService(SC_HANDLE service) {
    ServiceState s;
    DWORD needed = 0;
    s.ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s.status),
                                sizeof s.status, &needed) != 0;
    return s;
}

// The stop result is not checked: a service that is not running refuses it, and the bounded wait
// (10 s, polled every 100 ms) then returns at once or times out. The delete follows either way.
void deleteFaultingService(SC_HANDLE manager) {
    UniqueScHandle service(OpenServiceA(manager, kFaultingServiceName, SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    waitUntil([&] { return queryService(service.get()).status.dwCurrentState == SERVICE_STOPPED; },
              10000, 100);
    DeleteService(service.get());
}

// processExitCode stays 0 when the service process could not be opened.
struct FaultRun {
    ServiceState finalState;
    bool processEnded = false;
    DWORD processExitCode = 0;
};

// Installs the faulting service with the arguments, starts it, lets its body fault and
// waits for its process to end.
FaultRun runFaultingService(const std::string& dataDir, bool exitAtCrash, const char* mode = nullptr) {
    FaultRun run;
    // A unique name keeps this run's event apart from any other run's. The event is manual-reset
    // and starts unsignalled, and its name is passed on the service command line.
    const std::string goName = uniqueName("CvFaultingServiceGo");
    UniqueHandle go(CreateEventA(nullptr, TRUE, FALSE, goName.c_str()));
    EXPECT_TRUE(go);
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    EXPECT_TRUE(manager);
    if (!go || !manager) return run;
    // Removes a service left by an aborted run; without this, CreateServiceA would fail because
    // the name already exists.
    deleteFaultingService(manager.get());
    // The data directory and program path are quoted, the event name is not. With exitAtCrash true
    // and mode "startfails", the line ends in: "<dataDir>" <goName> exit startfails.
    const std::string binaryPath = "\"" + windowsPath(CV_FAULTING_SERVICE_EXE) + "\" \"" + dataDir +
                                   "\" " + goName + (exitAtCrash ? " exit" : "") +
                                   (mode ? std::string(" ") + mode : std::string());
    // Demand start means it runs only through the StartServiceA below; the binary path carries the
    // test's arguments.
    UniqueScHandle service(CreateServiceA(manager.get(), kFaultingServiceName, kFaultingServiceName,
                                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                          binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    EXPECT_TRUE(service) << GetLastError();
    if (!service) return run;
    EXPECT_TRUE(StartServiceA(service.get(), 0, nullptr)) << GetLastError();
    ServiceState running;
    // Polls every 50 ms for up to 15 s; running keeps the last status read, and its dwProcessId is
    // what gets opened next. If RUNNING was never seen, that id may be 0 and the open fails.
    EXPECT_TRUE(waitUntil(
        [&] {
            running = queryService(service.get());
            return running.status.dwCurrentState == SERVICE_RUNNING;
        },
        15000, 50));
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     running.status.dwProcessId));
    EXPECT_TRUE(process) << "service process " << running.status.dwProcessId;
    // The event is set only after the process handle is open, so a process that ends right after
    // the event can still be waited on and its exit code read.
    SetEvent(go.get());
    if (process) {
        run.processEnded = WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0;
        // If the 60 s wait timed out, this reads STILL_ACTIVE rather than a real exit code.
        GetExitCodeProcess(process.get(), &run.processExitCode);
    }
    // With ExitAtCrash the process ends without reporting STOPPED, so this wait would only use up
    // its 10 s.
    if (!exitAtCrash) {
        waitUntil([&] { return queryService(service.get()).status.dwCurrentState == SERVICE_STOPPED; },
                  10000, 50);
    }
    // Queried before DeleteService; the service handle is still open here.
    run.finalState = queryService(service.get());
    DeleteService(service.get());
    return run;
}

// Each test gets its own temporary "faultsvc" folder under the build directory as the service's
// data directory, so the log and dump counts below see only that test's run.
class FaultingService : public testing::Test {
protected:
    FaultingService() : folder_("faultsvc", buildTempFolder(CV_BINARY_DIR)) {}
    ~FaultingService() override {
        if (HasFailure()) folder_.keep();   // kept for a look when failed
    }
    std::string dataDir() const { return folder_.path(); }
    std::string log() const { return readFile(dataDir() + "\\logs\\GLOBAL.LOG"); }
    std::string dumpFolder() const { return dataDir() + "\\Minidump"; }

private:
    TempDir folder_;
};

TEST_F(FaultingService, FaultInTheBodyIsReportedAndStopsTheServiceWithAServiceSpecificError) {
    const FaultRun run = runFaultingService(dataDir(), false);
    ASSERT_TRUE(run.processEnded);
    EXPECT_EQ(0u, run.processExitCode);   // the dispatcher returned once STOPPED was reported
    ASSERT_TRUE(run.finalState.ok);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), run.finalState.status.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), run.finalState.status.dwWin32ExitCode);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION),
              run.finalState.status.dwServiceSpecificExitCode);

    const std::string text = log();
    // Exactly one handler line: the single fault is reported once.
    EXPECT_EQ(1u, countOf(text, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005, address 0x")) << text;
    EXPECT_EQ(1u, countOf(text, "MINIDUMP file created: "));
    EXPECT_EQ(0u, countOf(text, kExitAtCrashLine));
    const std::vector<std::string> dumps = filesIn(dumpFolder(), "*.dmp");
    ASSERT_EQ(1u, dumps.size());
    // The exception code recorded in the dump equals the service-specific exit code checked above.
    EXPECT_EQ(static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION),
              dumpException(readFile(dumpFolder() + "\\" + dumps[0])).code);
    // One text report is written next to the one dump.
    EXPECT_EQ(1u, filesIn(dumpFolder(), "*.txt").size());
}

TEST_F(FaultingService, WithExitAtCrashTheReportEndsTheServiceProcess) {
    const FaultRun run = runFaultingService(dataDir(), true);
    ASSERT_TRUE(run.processEnded);
    EXPECT_EQ(kCrashExitCode, run.processExitCode);
    // The service never reported STOPPED: the service manager sees its process end (and
    // runs its recovery). Wine 8's service manager goes on showing the last state.
    ASSERT_TRUE(run.finalState.ok);
    EXPECT_NE(static_cast<DWORD>(SERVICE_STOPPED), run.finalState.status.dwCurrentState);

    const std::string text = log();
    EXPECT_EQ(1u, countOf(text, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005, address 0x")) << text;
    // The ExitAtCrash line appears once, here and not in the run without it.
    EXPECT_EQ(1u, countOf(text, kExitAtCrashLine));
    EXPECT_EQ(1u, filesIn(dumpFolder(), "*.dmp").size());
}

// A body that returns 1 (a start that a required step ended) stops the service with a
// service-specific error of 1, so that the service manager shows the start failed.
TEST_F(FaultingService, ABodyWhoseStartFailedStopsTheServiceWithAServiceSpecificError) {
    const FaultRun run = runFaultingService(dataDir(), false, "startfails");
    ASSERT_TRUE(run.processEnded);
    ASSERT_TRUE(run.finalState.ok);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), run.finalState.status.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), run.finalState.status.dwWin32ExitCode);
    EXPECT_EQ(1u, run.finalState.status.dwServiceSpecificExitCode);
    // No dump: a start that a step ended is not handled as a crash.
    EXPECT_TRUE(filesIn(dumpFolder(), "*.dmp").empty());
}

}  // namespace
