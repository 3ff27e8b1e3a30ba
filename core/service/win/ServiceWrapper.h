// The Windows service wrapper: the dispatcher entry, the service main routine, status
// reports, the control handler and the stop signal.
#pragma once

#include <windows.h>

// The routine the service runs once RUNNING is reported: the service body (runServer),
// called with true for service mode.
using ServiceBodyRoutine = int (*)(bool serviceMode);

// Hands the process to the service dispatcher (blocks until the service has stopped); the
// service runs `body`. False when the dispatcher could not be started (not started by the
// SCM).
bool runServiceDispatcher(ServiceBodyRoutine body);

// The service main routine given to the dispatcher.
void WINAPI serviceMain(DWORD argc, LPSTR* argv);

// Reports a state to the SCM: controls accepted 0 while START_PENDING, else stop, pause and
// continue, and shutdown; check point 0 for RUNNING and STOPPED, else the next counter
// value. With exit code ERROR_SERVICE_SPECIFIC_ERROR the service's own code goes with it.
// False when the report failed.
bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint,
                         DWORD serviceSpecificCode = 0);

// Sets the stop event when it exists; else sends WM_CLOSE to the console icon window when
// it exists; else nothing.
void signalServerStop();

// The stop event of service mode (null in a console run).
HANDLE serverStopEvent();
// The hidden window of the console-mode icon; registered by its message loop.
void setConsoleIconWindow(HWND window);
HWND consoleIconWindow();

// For tests: the status last given to SetServiceStatus.
SERVICE_STATUS lastServiceStatus();
