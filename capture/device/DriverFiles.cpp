/*
 * Tells 32-bit Windows apart using the processor-architecture variables. Joins a folder to a
 * relative driver path, refusing any result of 260 or more characters (259 fits with its
 * terminator).
 */
#include "capture/device/DriverFiles.h"

#include <cstring>

bool isThirtyTwoBitWindows(const char* architew6432, const char* architecture) {
    return !architew6432 && (!architecture || std::strcmp(architecture, "x86") == 0);
}

bool driverFilePath(const std::string& directory, const char* relative, std::string& path) {
    constexpr size_t kMaxPath = 260;
    const std::string joined = directory + relative;
    if (joined.size() >= kMaxPath) return false;
    path = joined;
    return true;
}
