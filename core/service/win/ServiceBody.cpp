#include "core/service/win/ServiceBody.h"

#include <windows.h>

#include <atomic>

#include "core/log/Log.h"
#include "core/service/ServerSteps.h"
#include "core/service/win/ConsoleIcon.h"
#include "core/service/win/ConsoleWait.h"
#include "core/service/win/ServiceWrapper.h"

namespace {

ServerWaitHook gWaitHook = nullptr;
std::atomic<bool> gServiceMode{false};

// The one place where a step's failure becomes a log line.
void logStepFailure(const ServerStepFailure& failure) {
    writeLog(nullptr, kLogError, "%s", failure.text.c_str());
}

void waitForStop(bool serviceMode) {
    if (gWaitHook) {
        gWaitHook(serviceMode);
        return;
    }
    if (serviceMode) {
        if (HANDLE stop = serverStopEvent()) WaitForSingleObject(stop, INFINITE);
    } else {
        // The console's end closes the icon's window through the stop signal; the wait
        // handle covers an end that comes before the window is registered for it. Without
        // a display there is no window: the plain wait.
        if (!runIconLoop(watchConsoleEnd(), true, true)) waitForConsoleEnd();
    }
}

}  // namespace

int runServer(bool serviceMode) {
    gServiceMode = serviceMode;
    runServerSteps(serverStartupSteps(), ServerRun{serviceMode}, logStepFailure);
    waitForStop(serviceMode);
    Sleep(3000);
    if (!serviceMode) consoleWaitFinished();
    return 0;
}

void shutdownServer() { runServerSteps(serverShutdownSteps(), ServerRun{gServiceMode.load()}, logStepFailure); }

void setServerWaitHookForTests(ServerWaitHook hook) { gWaitHook = hook; }
