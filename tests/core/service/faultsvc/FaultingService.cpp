// A service program whose body faults: the service wrapper of tunnelsvc around a body
// that waits until the test lets it go, then writes through a null pointer.
//   faulting_service <data directory> <event name> [exit|startfails]
// The log is "logs\GLOBAL.LOG" of the data directory; "exit" turns ExitAtCrash on;
// "startfails" makes the body return 1 instead, as a body whose start a step ended.
#include <windows.h>

#include <cstring>
#include <string>

#include "core/app/win/CfgSettings.h"
#include "core/crash/win/CrashReport.h"
#include "core/service/win/ServiceWrapper.h"
#include "support/win/CrashTestProgram.h"

namespace {

std::string gGoEvent;
bool gStartFails = false;

int faultingBody(bool /*serviceMode*/) {
    installCrashFilter();
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, gGoEvent.c_str());
    if (go) {
        WaitForSingleObject(go, 30000);
        CloseHandle(go);
    }
    if (gStartFails) return 1;
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string dataDir = argv[1];
    gGoEvent = argv[2];
    CfgSettings settings;
    settings.exitAtCrash = argc > 3 && std::strcmp(argv[3], "exit") == 0;
    gStartFails = argc > 3 && std::strcmp(argv[3], "startfails") == 0;
    testsupport::setUpCrashTestProgram(dataDir, settings);
    return runServiceDispatcher(faultingBody) ? 0 : 1;
}
