#include "core/service/win/ConsoleWait.h"

#include <windows.h>

#include <atomic>

#include "core/service/win/ServiceWrapper.h"
#include "core/sys/win/Handles.h"

namespace {

std::atomic<HANDLE> gEndEvent{nullptr};
std::atomic<HANDLE> gFinishedEvent{nullptr};

BOOL WINAPI consoleHandler(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            HANDLE end = gEndEvent.load();
            if (!end) return FALSE;
            SetEvent(end);
            signalServerStop();
            if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
                // The system ends the process when this returns: give the leaving steps
                // their time first (the system allows about 5 s).
                if (HANDLE finished = gFinishedEvent.load()) WaitForSingleObject(finished, 4500);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

HANDLE watchConsoleEnd() {
    static const HANDLE ended = [] {
        UniqueHandle end(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        UniqueHandle finished(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!end || !finished) return HANDLE{nullptr};
        // The events stay alive for the rest of the process: the handler may still run.
        gFinishedEvent.store(finished.release());
        gEndEvent.store(end.get());
        // A process started in a new process group has Ctrl+C turned off; turn it back on.
        SetConsoleCtrlHandler(nullptr, FALSE);
        SetConsoleCtrlHandler(consoleHandler, TRUE);
        return end.release();
    }();
    return ended;
}

void waitForConsoleEnd() {
    if (HANDLE ended = watchConsoleEnd()) WaitForSingleObject(ended, INFINITE);
}

void consoleWaitFinished() {
    if (HANDLE finished = gFinishedEvent.load()) SetEvent(finished);
}

bool handleConsoleEventForTests(unsigned long type) { return consoleHandler(type) != FALSE; }
