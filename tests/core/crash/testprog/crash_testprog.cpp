// Crash test program: crash_testprog <data directory> <fault|twofaults> [exit] [servermode]
// Sets up the data directory, the global log and the crash filter, then faults.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/app/win/ProcessGlobals.h"
#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/sys/win/SehGuard.h"

namespace {

void fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string dataDir = argv[1];
    std::string mode = argv[2];
    if (mode != "fault" && mode != "twofaults") return 3;
    CfgSettings settings;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "exit") == 0) settings.exitAtCrash = true;
        if (std::strcmp(argv[i], "servermode") == 0) setServerMode(kServerModeProxy);
    }
    SetEnvironmentVariableA("CVDATADIR", dataDir.c_str());
    forgetDataDirForTests();
    CreateDirectoryA((dataDir + "\\logs").c_str(), nullptr);
    setLogDataDirectory((dataDir + "\\").c_str());
    initLogging("logs\\GLOBAL.LOG");
    setCfgSettingsForTests(settings);
    installCrashFilter();

    if (mode == "twofaults") {
        unsigned long code = 0;
        if (!runGuarded([] { fault(); }, &code)) writeCrashReportForCode("CONNECTION", nullptr, code, false);
        fault();
    } else {
        fault();
    }
    return 1;   // not reached
}
