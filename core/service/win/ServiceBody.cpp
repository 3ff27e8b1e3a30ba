#include "core/service/win/ServiceBody.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/log/Log.h"
#include "core/service/ServerSteps.h"
#include "core/service/win/ConsoleIcon.h"
#include "core/service/win/ConsoleWait.h"
#include "core/service/win/ServiceWrapper.h"

namespace {

ServerWaitHook gWaitHook = nullptr;
std::atomic<bool> gServiceMode{false};

// Failures of steps that ran before the global log was open, kept until it is.
std::mutex gEarlyLock;
std::vector<RcString>* gEarlyFailures = new std::vector<RcString>;   // lives as long as the process

bool globalLogOpen() { return globalLogChannel()->file() != nullptr; }

void writeEarlyFailures() {
    std::vector<RcString> lines;
    {
        std::lock_guard<std::mutex> hold(gEarlyLock);
        lines.swap(*gEarlyFailures);
    }
    for (const RcString& text : lines) writeLog(nullptr, kLogError, "%s", text.c_str());
}

// The one place where a step's failure becomes a log line.
void logStepFailure(const ServerStepFailure& failure) {
    if (!globalLogOpen()) {
        std::lock_guard<std::mutex> hold(gEarlyLock);
        gEarlyFailures->push_back(failure.text);
        return;
    }
    writeEarlyFailures();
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
    // Steps before the log files (the data directory, the process tracking) report here
    // once the log is there.
    if (globalLogOpen()) writeEarlyFailures();
    waitForStop(serviceMode);
    Sleep(3000);
    if (!serviceMode) consoleWaitFinished();
    return 0;
}

void shutdownServer() { runServerSteps(serverShutdownSteps(), ServerRun{gServiceMode.load()}, logStepFailure); }

void setServerWaitHookForTests(ServerWaitHook hook) { gWaitHook = hook; }
