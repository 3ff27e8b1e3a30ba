// The service body in this process with the program's step tables and its wait replaced:
// the settings it reads from the configuration root and what it writes there.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfgRoot.h"
#include "RunProgram.h"
#include "core/app/ServerMode.h"
#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/app/win/HostName.h"
#include "core/app/win/MachineKey.h"
#include "core/app/win/ProgramTitle.h"
#include "core/log/Log.h"
#include "core/registry/win/RegistryFaults.h"
#include "core/service/ServerSteps.h"
#include "core/service/win/EventReport.h"
#include "core/service/win/ServiceBody.h"
#include "core/timers/win/ServiceTimers.h"
#include "support/win/ReportedLink.h"

namespace {

using testsupport::testProgramDirectory;

// The fixture clears these values before and after each test, so every test starts with all four
// missing.
const char* const kSettingNames[] = {"LOGFILE", "ExitAtCrash", "FullDumpAtCrash", "MaxConnectionsPerIp"};

class ServiceBodySettings : public testing::Test {
protected:
    void SetUp() override {
        for (const char* n : kSettingNames) deleteCfgValue(n);
        // Mode "none" selects logs\GLOBAL.LOG when no LOGFILE is set.
        setServerMode(kServerModeNone);
    }
    void TearDown() override {
        for (const char* n : kSettingNames) deleteCfgValue(n);
        setServerMode(kServerModeNone);
    }
};

// With LOGFILE missing, the global log name follows the server mode: none, proxy and mail each
// give their own file.
TEST_F(ServiceBodySettings, MissingValuesLeaveDefaultsAndTheModeChoosesTheGlobalLog) {
    readCfgSettings();
    EXPECT_TRUE(cfgSettings().logFile.isEmpty());
    EXPECT_FALSE(exitAtCrash());
    EXPECT_FALSE(fullDumpAtCrash());
    EXPECT_EQ(maxConnectionsPerIp(), 0u);
    EXPECT_STREQ(globalLogFileName().c_str(), "logs\\GLOBAL.LOG");
    setServerMode(kServerModeProxy);
    EXPECT_STREQ(globalLogFileName().c_str(), "logs\\GLOBAL_PROXY.LOG");
    setServerMode(kServerModeMail);
    EXPECT_STREQ(globalLogFileName().c_str(), "logs\\GLOBAL_MAIL.LOG");
}

TEST_F(ServiceBodySettings, ReadsTheFourSettingsFromTheConfigurationRoot) {
    setCfgText("LOGFILE", "logs\\mine.log");
    setCfgDword("ExitAtCrash", 1);
    // A value of 0x100 still reads as on.
    setCfgDword("FullDumpAtCrash", 0x100);
    setCfgDword("MaxConnectionsPerIp", 12);
    readCfgSettings();
    EXPECT_STREQ(cfgSettings().logFile.c_str(), "logs\\mine.log");
    EXPECT_TRUE(exitAtCrash());
    EXPECT_TRUE(fullDumpAtCrash());
    EXPECT_EQ(maxConnectionsPerIp(), 12u);
    setServerMode(kServerModeProxy);
    // A set LOGFILE wins over the mode's name, even in proxy mode.
    EXPECT_STREQ(globalLogFileName().c_str(), "logs\\mine.log");

    setCfgDword("ExitAtCrash", 0);
    deleteCfgValue("FullDumpAtCrash");
    // The settings are read again: 0 turns ExitAtCrash off, and a deleted value turns
    // FullDumpAtCrash back off.
    readCfgSettings();
    EXPECT_FALSE(exitAtCrash());
    EXPECT_FALSE(fullDumpAtCrash());
}

// Written by recordWait. gDebugFlagAtWait starts true, so a run that never reaches the wait cannot
// pass a check that the flag was cleared.
bool gDebugFlagAtWait = true;
bool gWaitedInServiceMode = false;
int gWaits = 0;

// Installed with setServerWaitHookForTests in place of the body's wait, so runServer returns
// instead of blocking. It records the debug flag at that moment, the mode, and how many waits
// happened.
void recordWait(bool serviceMode) {
    gDebugFlagAtWait = debugFlag();
    gWaitedInServiceMode = serviceMode;
    ++gWaits;
}

// CV_SET_DEBUG is on, yet in service mode the debug flag must be off by the time the body waits.
TEST(ServiceBody, ServiceModeWritesTheProgramDirectoryAndClearsDebugBeforeWaiting) {
    deleteCfgValue("Path");
    deleteCfgValue("LOGFILE");
    setCfgDword("ExitAtCrash", 1);
    setCfgDword("FullDumpAtCrash", 1);
    SetEnvironmentVariableA("CV_SET_DEBUG", "on");
    registerServerSteps();
    setServerWaitHookForTests(recordWait);
    gWaits = 0;
    EXPECT_EQ(runServer(true), 0);
    setServerWaitHookForTests(nullptr);
    EXPECT_EQ(gWaits, 1);
    EXPECT_TRUE(gWaitedInServiceMode);
    EXPECT_FALSE(gDebugFlagAtWait);

    std::string path;
    ASSERT_TRUE(readCfgText("Path", path));
    // Service mode stores the program directory as Path, keeps it as programDirectory, and makes
    // it the current directory.
    EXPECT_EQ(path, testProgramDirectory());
    EXPECT_STREQ(programDirectory().c_str(), testProgramDirectory().c_str());
    char cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    EXPECT_EQ(std::string(cwd), testProgramDirectory());
    EXPECT_EQ(std::string(programTitle().c_str()).rfind("Corvane VPN ", 0), 0u);

    // The global log was opened with the title, and the crash settings were announced.
    const std::string log = testsupport::readFile(std::string(logDataDirectory().c_str()) + "logs\\GLOBAL.LOG");
    EXPECT_NE(log.find(std::string("INIT: ") + programTitle().c_str() + " iniciando"), std::string::npos) << log;
    EXPECT_NE(log.find("MANAGER: Reinicio automático em caso de falha ativado."), std::string::npos);
    EXPECT_NE(log.find("MANAGER: Fulldump em caso de falha ativado."), std::string::npos);
    // These values are removed so they do not leak into later tests.
    deleteCfgValue("Path");
    deleteCfgValue("ExitAtCrash");
    deleteCfgValue("FullDumpAtCrash");
}

TEST(ServiceBody, ServiceModeLogsAPathValueTheRegistryRefuses) {
    deleteCfgValue("Path");
    deleteCfgValue("LOGFILE");   // the body writes its global log under the default name
    const std::string logPath = std::string(logDataDirectory().c_str()) + "logs\\GLOBAL.LOG";
    // Only the text past this size is searched, so lines from earlier runs cannot satisfy the
    // check.
    const size_t logBefore = testsupport::readFile(logPath).size();   // earlier runs' lines
    // Every write of Path is made to fail; the faults are cleared before Path is read back.
    RegistryFaults::failValueWrites("Path");
    registerServerSteps();
    setServerWaitHookForTests(recordWait);
    EXPECT_EQ(runServer(true), 0);
    setServerWaitHookForTests(nullptr);
    RegistryFaults::clear();
    std::string path;
    EXPECT_FALSE(readCfgText("Path", path));
    const std::string log = testsupport::readFile(logPath).substr(logBefore);
    EXPECT_NE(log.find(" E MANAGER: Não foi possível gravar o valor Path em \\Software\\Corvane\\Corvane VPN\\cfg4\r\n"),
              std::string::npos)
        << log;
}

// The data directory's step runs before the log files exist: what it could not do reaches
// the global log once it is open.
TEST(ServiceBody, AStepFailureBeforeTheLogFilesReachesTheGlobalLog) {
    const std::string logPath = std::string(logDataDirectory().c_str()) + "logs\\GLOBAL.LOG";
    const size_t logBefore = testsupport::readFile(logPath).size();
    // Within the block below, this Minidump folder is the path the DATADIR line must name.
    const std::string dumps = getDataDir("Minidump", true).c_str();
    {
        testsupport::ReportedLink link(dumps);
        registerServerSteps();
        setServerWaitHookForTests(recordWait);
        EXPECT_EQ(runServer(false), 0);
        setServerWaitHookForTests(nullptr);
    }
    const std::string log = testsupport::readFile(logPath).substr(logBefore);
    EXPECT_NE(log.find(" E DATADIR: pasta que passa por uma junção ou link simbólico deixada como está: " +
                       dumps + "\r\n"),
              std::string::npos)
        << log;
}

bool gStepAfterRan = false;
// Steps return true on success; on failure they return false and put their line in text.
bool firstStep(const ServerRun&, RcString&) { return true; }
bool requiredStepFails(const ServerRun&, RcString& text) {
    text = "DATADIR: pasta não criada: C:\\x (erro 5)";
    return false;
}
bool stepAfter(const ServerRun&, RcString&) {
    gStepAfterRan = true;
    return true;
}

// A required step that fails ends the start before anything after it (the log files
// among them) runs: the body does not wait, gives 1, and the step's line goes to the
// event log.
TEST(ServiceBody, ARequiredStepThatFailsEndsTheStartAndItsLineGoesToTheEventLog) {
    // Only the middle step is marked required (the third field); the "after" step shows whether
    // anything ran past the failure.
    const ServerStep startup[] = {{"first", firstStep}, {"data directory", requiredStepFails, true},
                                  {"after", stepAfter}};
    std::vector<std::string> events;
    setEventReportHook([&events](const char* source, const char*, const char* message, bool isError) {
        events.push_back(std::string(source) + (isError ? " E " : " I ") + message);
    });
    // Console and service mode must behave the same: result 1, no wait, one event-log line.
    for (bool serviceMode : {false, true}) {
        SCOPED_TRACE(serviceMode);
        events.clear();
        gStepAfterRan = false;
        gWaits = 0;
        setServerSteps(ServerStepTable{startup, 3}, ServerStepTable{});
        setServerWaitHookForTests(recordWait);
        EXPECT_EQ(runServer(serviceMode), 1);
        setServerWaitHookForTests(nullptr);
        EXPECT_EQ(gWaits, 0);
        EXPECT_FALSE(gStepAfterRan);
        EXPECT_EQ(events, std::vector<std::string>{"CorvaneVPN E DATADIR: pasta não criada: C:\\x (erro 5)"});
    }
    // The hook and the program's real step tables are restored for the tests that follow.
    setEventReportHook(nullptr);
    registerServerSteps();
}

// In console mode the body waits but never writes Path.
TEST(ServiceBody, ConsoleModeWritesNoPath) {
    deleteCfgValue("Path");
    registerServerSteps();
    setServerWaitHookForTests(recordWait);
    gWaits = 0;
    EXPECT_EQ(runServer(false), 0);
    setServerWaitHookForTests(nullptr);
    EXPECT_EQ(gWaits, 1);
    EXPECT_FALSE(gWaitedInServiceMode);
    std::string path;
    EXPECT_FALSE(readCfgText("Path", path));
}

TEST(ServiceBody, OrderlyShutdownStopsTheTimerThreadAndEmptiesTheGlobals) {
    registerServerSteps();
    setServerWaitHookForTests(recordWait);
    EXPECT_EQ(runServer(false), 0);
    setServerWaitHookForTests(nullptr);
    EXPECT_FALSE(programTitle().isEmpty());
    // startTimerThread gives false here because the timer thread is already running.
    EXPECT_FALSE(startTimerThread());   // the body started it

    shutdownServer();
    EXPECT_TRUE(programTitle().isEmpty());
    EXPECT_TRUE(hostName().isEmpty());
    EXPECT_TRUE(cfgRootPath().isEmpty());
    // True again now that shutdown stopped the thread; stopTimerThread then undoes this fresh
    // start.
    EXPECT_TRUE(startTimerThread());    // it was stopped
    stopTimerThread();
}

}  // namespace
