// Runs the driver tool drvrig.exe (core/sys/DriverTool.h) below a base directory, relative
// to the current directory when it is relative (the program directory for the service), and
// reads its answer. Both programs run it: the service verifies, enables and disables, the
// tray's first-run setup verifies, uninstalls and installs; each reads the Windows version
// by its own rules.
#pragma once

#include "core/sys/DriverTool.h"
#include "core/sys/WindowsVersion.h"
#include "core/text/RcString.h"

// True when the tool ran and answered "OK:"; the message is its answer's text, or why it
// did not run: "Could not find OS version or the driver installation is not present",
// "Flowshim.sys is not compatible with your operating system", "Error executing drvrig.exe".
bool runDriverTool(const char* baseDirectory, int command, bool flag, RcString& message, winver::Rules rules);
