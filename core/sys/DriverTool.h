// The driver tool drvrig.exe, which installs, removes, enables and disables the capture
// driver and the virtual adapter: how its command line is made and how its answer is
// read. The service and the tray program run it alike (core/sys/win/DriverTool.h).
#pragma once

#include <cstddef>
#include <string>

enum class DriverToolCommand : int { kVerify = 0, kInstall = 1, kUninstall = 2, kEnable = 3, kDisable = 4 };

// Where the tool and the driver package lie.
struct DriverToolPlace {
    std::string toolDirectory;   // "<base>\x64" or "<base>\x86"
    std::string package;         // "\"<tool directory>\ndis51\"" or "...\ndis6\"", in quotes
    bool ndis6 = false;
};

// The place for a base directory on a 64-bit (or 32-bit) processor and a Windows version
// code: ndis51 for codes 8 to 14, else ndis6. False when no directory results (an empty
// base directory, or a version that could not be read: code 0).
bool driverToolPlace(const std::string& baseDirectory, bool sixtyFourBitProcessor, int versionCode, DriverToolPlace& place);

// The command line "\"<tool directory>\drvrig.exe\" <switch> <second argument>" for the
// command and flag: verify "-va"/"-vn", install "-ia" ("-iax" for an NDIS 6 package) or
// "-in" with the package as second argument, uninstall "-ua"/"-un", enable "-e", disable
// "-d", any other command no switch. False, with the message, for an NDIS 6 install
// without the flag ("Flowshim.sys is not compatible with your operating system").
bool driverToolCommandLine(int command, bool flag, const DriverToolPlace& place, std::string& commandLine,
                           std::string& message);

// Reads the tool's output (`length` bytes, no terminator needed): true exactly when it
// begins with "OK:". The message is the first line without its first word: the text after
// the first blank or colon, further blanks and colons skipped, up to CR, LF or the end of
// the text.
bool readDriverToolOutput(const char* text, size_t length, std::string& message);
