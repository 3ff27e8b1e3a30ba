// The end of a console run: Ctrl+C, Ctrl+Break or the close of the console.
#pragma once

#include <windows.h>

// Installs the console event handler (once): from then on each of those events sets the
// returned manual-reset event and sends the stop signal (which closes the console icon's
// window when there is one). Null when the events could not be made (no handler then).
HANDLE watchConsoleEnd();
// Blocks until the console sends one of those events (installing the handler first when
// needed). Then returns; a close event keeps the process alive (bounded) until
// consoleWaitFinished() is called.
void waitForConsoleEnd();
// Lets a pending console close go on (the process is then ended by the system).
void consoleWaitFinished();

// The console event handler as the system calls it (tests): TRUE when the event was taken.
bool handleConsoleEventForTests(unsigned long type);
