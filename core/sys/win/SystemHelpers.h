// Small operating-system helpers shared by the service and the tray program.
#pragma once

#include <cstddef>

#include "core/sys/Md5Hex.h"        // md5Hex, fileMd5Hex
#include "core/sys/WindowsVersion.h"
#include "core/text/RcString.h"

// Set by the service process at start-up: fatal paths then show no message box (a service
// has no desktop to show it on, and a box would hang the process).
void setInServiceProcess(bool inService);
bool inServiceProcess();

// The runtime's change of the current directory: 0 on success, -1 on failure.
int changeDirectory(const char* path);
// Makes the program file's directory the current directory (and drive). False when the
// program path cannot be had or the change fails.
bool enterProgramDirectory();
// The file-status call succeeds for the path.
bool fileExists(const char* path);
// The path exists and is a directory.
bool isDirectory(const char* path);

// Image name of a process in the device-path form (\Device\HarddiskVolume2\...); on
// failure the name is "" and the result false.
bool getProcessImageName(unsigned long processId, RcString& name);
// The same through a handle of the process opened with PROCESS_QUERY_INFORMATION.
bool getProcessImageName(void* process, RcString& name);
// Terminates the process with exit code 0; true when the termination succeeded.
bool killProcess(unsigned long processId);

// Processor code: 2 x64, 1 x86, 0 other.
int getCpuArchitecture();
// Windows version code of the running system (0 unknown, 2..16; see WindowsVersion.h),
// from GetVersionExA with the extended record.
int getWindowsVersion(winver::Rules rules = winver::Rules::Service);
// Tests: makes getWindowsVersion return `code` (a negative code restores the real query).
void overrideWindowsVersion(int code);

// Converts wide text into `out` with the code page (0 means UTF-8). Returns the converted
// length including the terminator, or -1 when the text cannot be converted.
int wideToMultiByte(RcString& out, const wchar_t* text, unsigned codePage = 0);
