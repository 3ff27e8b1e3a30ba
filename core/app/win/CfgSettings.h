// The process settings read from the configuration root at start-up (LOGFILE,
// ExitAtCrash, FullDumpAtCrash, MaxConnectionsPerIp) and the global log file they choose.
// Set once by the start-up, then read without a lock.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

struct CfgSettings {
    RcString logFile;                  // LOGFILE (REG_SZ), empty when missing
    bool exitAtCrash = false;          // ExitAtCrash (REG_DWORD, nonzero = on)
    bool fullDumpAtCrash = false;      // FullDumpAtCrash
    uint32_t maxConnectionsPerIp = 0;  // MaxConnectionsPerIp, 0 = keep the default limit
};

// Reads the four values from the configuration root (created when missing). Missing
// values and a root that cannot be opened leave the defaults.
void readCfgSettings();
const CfgSettings& cfgSettings();
void setCfgSettingsForTests(const CfgSettings& settings);
bool exitAtCrash();
bool fullDumpAtCrash();
uint32_t maxConnectionsPerIp();

// The global log file name for the settings read and the server mode.
RcString globalLogFileName();

// Service mode: writes the program directory as the REG_SZ value "Path" under the
// configuration root. False when the root cannot be opened (nothing written, `failure`
// empty) or the write fails (`failure` holds the line to log).
[[nodiscard]] bool writeProgramPathValue(RcString& failure);
