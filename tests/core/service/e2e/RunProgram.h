// Runs the service program from a Windows test: full exit codes, captured standard output,
// bounded waits.
#pragma once

#include <windows.h>

#include <string>

#include "support/TestFiles.h"
#include "support/win/TestProcess.h"

// Windows form of the service program's path (the build passes the Linux path).
inline std::string serviceProgramPath() { return testsupport::windowsPath(CV_TUNNELSVC_EXE); }

// Its directory without a trailing backslash.
inline std::string serviceProgramDirectory() {
    const std::string path = serviceProgramPath();
    return path.substr(0, path.find_last_of('\\'));
}

using RunResult = testsupport::ProgramRun;

// Runs the program with the arguments (already quoted as needed) and waits at most
// `timeoutMs`; a program still running then is terminated.
inline RunResult runServiceProgram(const std::string& arguments, DWORD timeoutMs = 30000) {
    testsupport::ProgramOptions options;
    options.captureOutput = true;
    options.timeoutMs = timeoutMs;
    return testsupport::runProgram(serviceProgramPath(), arguments, options);
}
