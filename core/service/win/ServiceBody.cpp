#include "core/service/win/ServiceBody.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/log/Log.h"
#include "core/service/CommandLine.h"
#include "core/service/ServerSteps.h"
#include "core/service/win/ConsoleIcon.h"
#include "core/service/win/ConsoleWait.h"
#include "core/service/win/EventReport.h"
#include "core/service/win/ServiceWrapper.h"

namespace {

ServerWaitHook gWaitHook = nullptr;
std::atomic<bool> gServiceMode{false};

// Failures and notices of steps that ran before the global log was open, kept until it is.
struct EarlyLine {
    int level;
    RcString text;
};
std::mutex gEarlyLock;
std::vector<EarlyLine>* gEarlyFailures = new std::vector<EarlyLine>;   // lives as long as the process

bool globalLogOpen() { return globalLogChannel()->file() != nullptr; }

std::vector<EarlyLine> takeEarlyLines() {
    std::vector<EarlyLine> lines;
    std::lock_guard<std::mutex> hold(gEarlyLock);
    lines.swap(*gEarlyFailures);
    return lines;
}

void writeEarlyFailures() {
    for (const EarlyLine& line : takeEarlyLines()) writeLog(nullptr, line.level, "%s", line.text.c_str());
}

// The one place where a step's failure or notice becomes a log line. The failure of a
// required step is reported by the ended start instead.
void logStepFailure(const ServerStepFailure& failure) {
    const int level = failure.failed ? kLogError : kLogWarning;
    if (failure.required) return;
    if (!globalLogOpen()) {
        std::lock_guard<std::mutex> hold(gEarlyLock);
        gEarlyFailures->push_back(EarlyLine{level, failure.text});
        return;
    }
    writeEarlyFailures();
    writeLog(nullptr, level, "%s", failure.text.c_str());
}

// A start that a required step ended: the log below the data directory may not be opened,
// so the lines kept for it, then the step's own, go to the event log (and, in a console
// run, to the console).
void reportEndedStart(bool serviceMode, const ServerStepFailure& ended) {
    std::vector<EarlyLine> lines = takeEarlyLines();
    if (!ended.text.isEmpty()) lines.push_back(EarlyLine{kLogError, ended.text});
    for (const EarlyLine& line : lines) {
        reportEvent(kServiceName, line.text.c_str(), line.level == kLogError);
        if (!serviceMode) std::fprintf(stderr, "%s\n", line.text.c_str());
    }
    if (!serviceMode) std::fflush(stderr);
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
    const std::vector<ServerStepFailure> failures =
        runServerSteps(serverStartupSteps(), ServerRun{serviceMode}, logStepFailure);
    if (!failures.empty() && failures.back().required) {
        reportEndedStart(serviceMode, failures.back());
        return 1;
    }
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
