// Set-up shared by the test programs that crash on purpose: their data directory (dumps)
// and global log ("logs\GLOBAL.LOG") in a folder of the test's, and the crash settings.
#pragma once

#include <windows.h>

#include <string>

#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/log/Log.h"

namespace testsupport {

inline void setUpCrashTestProgram(const std::string& dataDir, const CfgSettings& settings) {
    SetEnvironmentVariableA("CVDATADIR", dataDir.c_str());
    forgetDataDirForTests();
    CreateDirectoryA((dataDir + "\\logs").c_str(), nullptr);
    setLogDataDirectory((dataDir + "\\").c_str());
    initLogging("logs\\GLOBAL.LOG");
    setCfgSettingsForTests(settings);
}

}  // namespace testsupport
