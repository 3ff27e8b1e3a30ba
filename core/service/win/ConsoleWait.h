// The wait of a console run: until Ctrl+C, Ctrl+Break or the close of the console.
#pragma once

// Blocks until the console sends one of those events. Then returns; a close event keeps
// the process alive (bounded) until consoleWaitFinished() is called.
void waitForConsoleEnd();
// Lets a pending console close go on (the process is then ended by the system).
void consoleWaitFinished();

// The console event handler as the system calls it (tests): TRUE when the event was taken.
bool handleConsoleEventForTests(unsigned long type);
