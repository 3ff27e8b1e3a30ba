#include "core/service/win/ServiceWrapper.h"

#include <atomic>
#include <mutex>

#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/service/CommandLine.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SehGuard.h"

namespace {

// The status record and the check-point counter are written by the service main thread
// and the dispatcher's thread (control handler). gStatusLock guards both and is held
// while the record is handed to the service manager, so that it sees the reports in the
// order they were written.
std::mutex gStatusLock;
SERVICE_STATUS gStatus = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
DWORD gCheckPoint = 1;
// Set by the service main routine before the service runs.
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
std::atomic<HANDLE> gStopEvent{nullptr};
std::atomic<HWND> gIconWindow{nullptr};
// Set before the dispatcher starts; read by the service main thread.
ServiceBodyRoutine gServiceBody = nullptr;

// Fills the status record and hands it to the service manager; gStatusLock is held.
bool reportLocked(DWORD state, DWORD exitCode, DWORD waitHint, DWORD serviceSpecificCode) {
    gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    gStatus.dwCurrentState = state;
    gStatus.dwControlsAccepted =
        state == SERVICE_START_PENDING
            ? 0
            : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    gStatus.dwWin32ExitCode = exitCode;
    gStatus.dwServiceSpecificExitCode =
        exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? serviceSpecificCode : 0;
    gStatus.dwWaitHint = waitHint;
    gStatus.dwCheckPoint =
        (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : gCheckPoint++;
    if (!gStatusHandle) return false;
    return SetServiceStatus(gStatusHandle, &gStatus) != 0;
}

// Reports the current state again, as one step with reading it.
void reportCurrentState() {
    std::lock_guard<std::mutex> lock(gStatusLock);
    reportLocked(gStatus.dwCurrentState, gStatus.dwWin32ExitCode, 0,
                 gStatus.dwServiceSpecificExitCode);
}

void WINAPI controlHandler(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            reportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
            signalServerStop();
            break;
        case SERVICE_CONTROL_PAUSE:
            reportServiceStatus(SERVICE_PAUSE_PENDING, NO_ERROR, 0);
            reportServiceStatus(SERVICE_PAUSED, NO_ERROR, 0);
            break;
        case SERVICE_CONTROL_CONTINUE:
            reportServiceStatus(SERVICE_CONTINUE_PENDING, NO_ERROR, 0);
            reportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);
            break;
        default:
            reportCurrentState();
            break;
    }
}

// The stop event as signalServerStop finds it, for the life of the object: withdrawn
// before the event itself is closed.
class StopEventInUse {
public:
    explicit StopEventInUse(HANDLE event) { gStopEvent.store(event); }
    ~StopEventInUse() { gStopEvent.store(nullptr); }
    StopEventInUse(const StopEventInUse&) = delete;
    StopEventInUse& operator=(const StopEventInUse&) = delete;
};

// Runs the body between START_PENDING and its return. The code of the structured exception
// that ended the body, or 0 when it returned (or did not run); `bodyCode` is what the body
// returned (non-zero: its start failed). A fault is reported as a crash (with ExitAtCrash
// the report ends the process here).
DWORD runServiceRoutine(int& bodyCode) {
    bodyCode = 0;
    if (!reportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) return 0;
    UniqueHandle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    StopEventInUse inUse(stop.get());
    unsigned long fault = 0;
    int returned = 0;
    if (reportServiceStatus(SERVICE_RUNNING, NO_ERROR, 3000) &&
        !runGuarded([&returned]() { returned = gServiceBody(true); }, &fault)) {
        writeGuardedCrashReport("GLOBAL_HANDLER", globalLogChannel(), false);
    }
    bodyCode = returned;
    return fault;
}

}  // namespace

bool runServiceDispatcher(ServiceBodyRoutine body) {
    gServiceBody = body;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kDispatchName), serviceMain},
                                    {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != 0;
}

void WINAPI serviceMain(DWORD argc, LPSTR* argv) {
    const char* name = (argc > 0 && argv && argv[0]) ? argv[0] : kServiceName;
    gStatusHandle = RegisterServiceCtrlHandlerA(name, controlHandler);
    if (!gStatusHandle) return;
    DWORD fault = 0;
    int bodyCode = 0;
    if (reportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) fault = runServiceRoutine(bodyCode);
    // A faulted body stops the service with an error, so that the service manager's
    // recovery runs; the exception code is the service's own code. A start that a required
    // step ended stops with the body's code.
    if (fault != 0) {
        reportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, fault);
    } else if (bodyCode != 0) {
        reportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, static_cast<DWORD>(bodyCode));
    } else {
        reportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
    }
}

bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD serviceSpecificCode) {
    std::lock_guard<std::mutex> lock(gStatusLock);
    return reportLocked(state, exitCode, waitHint, serviceSpecificCode);
}

void signalServerStop() {
    if (HANDLE stop = gStopEvent.load()) {
        SetEvent(stop);
    } else if (HWND window = gIconWindow.load()) {
        SendMessageA(window, WM_CLOSE, 0, 0);
    }
}

HANDLE serverStopEvent() { return gStopEvent.load(); }
void setConsoleIconWindow(HWND window) { gIconWindow.store(window); }
HWND consoleIconWindow() { return gIconWindow.load(); }
SERVICE_STATUS lastServiceStatus() {
    std::lock_guard<std::mutex> lock(gStatusLock);
    return gStatus;
}
