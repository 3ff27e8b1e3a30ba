/*
 * Runs the driver tool in three steps: locate it for this processor width and Windows version,
 * build its command line, then run it and capture its output. Each step stops with its own
 * message. Otherwise the parsed answer becomes the message and its verdict the result.
 */
#include "core/sys/win/DriverTool.h"

#include <string>

#include "core/sys/win/ChildProcess.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

constexpr int kSixtyFourBitProcessor = 2;

}  // namespace

bool runDriverTool(const char* baseDirectory, int command, bool flag, RcString& message, winver::Rules rules) {
    DriverToolPlace place;
    // A null base directory counts as empty; architecture code 2 is the 64-bit one.
    if (!driverToolPlace(baseDirectory ? baseDirectory : "", getCpuArchitecture() == kSixtyFourBitProcessor,
                         getWindowsVersion(rules), place)) {
        message = "Could not find OS version or the driver installation is not present";
        return false;
    }
    std::string commandLine, refusal;
    if (!driverToolCommandLine(command, flag, place, commandLine, refusal)) {
        message = refusal.c_str();
        return false;
    }
    RcString output;
    if (!runAndCapture(commandLine.c_str(), output)) {
        message = "Error executing drvrig.exe";
        return false;
    }
    std::string text;
    const bool ok = readDriverToolOutput(output.c_str(), size_t(output.length()), text);
    message = text.c_str();
    return ok;
}
