// The Windows service wrapper: the dispatcher entry, the service main routine, status
// reports, the control handler and the stop signal.
#pragma once

#include <windows.h>

// Hands the process to the service dispatcher (blocks until the service has stopped).
// False when the dispatcher could not be started (not started by the SCM).
bool runServiceDispatcher();

// The service main routine given to the dispatcher.
void WINAPI serviceMain(DWORD argc, LPSTR* argv);

// Reports a state to the SCM: controls accepted 0 while START_PENDING, else stop, pause and
// continue, and shutdown; check point 0 for RUNNING and STOPPED, else the next counter
// value. False when the report failed.
bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);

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
