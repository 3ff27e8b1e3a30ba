// Runs the service program from a Windows test: full exit codes, captured standard output,
// bounded waits.
#pragma once

#include <windows.h>

#include <string>

// Windows form of the service program's path (the build passes the Linux path).
std::string serviceProgramPath();
// Its directory without a trailing backslash.
std::string serviceProgramDirectory();

struct RunResult {
    bool started = false;
    bool finished = false;   // ended within the time limit
    DWORD exitCode = 0;
    std::string output;      // standard output
};

// Runs the program with the arguments (already quoted as needed) and waits at most
// `timeoutMs`; a program still running then is terminated.
RunResult runServiceProgram(const std::string& arguments, DWORD timeoutMs = 30000);
