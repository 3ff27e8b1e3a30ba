// The program folder that driver files are found in, and the kernel service of a capture
// driver, installed and started on demand when the driver's device is missing. Steps print their failures on standard output as
// "<step>: rc=<error> (0x<error>) - <system text>".
#pragma once

#include <string>

#include "capture/device/win/ServiceManagerIo.h"

// The folder of the running program, where driver files lie ("" when it cannot be had).
std::string driverProgramFolder();
// Tests: the folder taken as the program's (empty: the real one).
void setDriverProgramFolderForTests(const std::string& folder);

// Opens the service `name`, creating it when it cannot be opened (kernel driver, started
// on demand, normal error control, `binaryPath`; name and display name alike), and starts
// it. A creation refused because the service exists (1073) is tried again, at most
// `attempts` times in all. Already running (1056) counts as started; any other start
// failure stops and deletes the service. The open service, or none with the system error
// of the failing step kept as the thread's last error.
ServiceHandle installDriverService(ServiceManagerIo& io, const char* name, const char* binaryPath, int attempts);

// "<step>: rc=%d (0x%x) - <message>\n" on standard output.
void printSystemError(const char* step, unsigned long error);
