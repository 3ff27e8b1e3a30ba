// Where a kernel driver's file lies beside the program, by the Windows it runs on.
#pragma once

#include <string>

// A 32-bit Windows: PROCESSOR_ARCHITEW6432 is not set, and PROCESSOR_ARCHITECTURE is
// unset or "x86" (null: the variable is not set).
bool isThirtyTwoBitWindows(const char* architew6432, const char* architecture);

// `directory` followed by `relative`; false (path untouched) when the result would not fit
// in 260 characters with its terminator.
bool driverFilePath(const std::string& directory, const char* relative, std::string& path);
