// Server modes of a console run and the choice of the global log file.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

constexpr int kServerModeNone = 0;    // the VPN client (default)
constexpr int kServerModeMail = 1;    // "mail"
constexpr int kServerModeProxy = 2;   // "proxy"

// The settings read from the configuration root at start-up.
struct CfgSettings {
    RcString logFile;                  // LOGFILE (REG_SZ), empty when missing
    bool exitAtCrash = false;          // ExitAtCrash (REG_DWORD, nonzero = on)
    bool fullDumpAtCrash = false;      // FullDumpAtCrash
    uint32_t maxConnectionsPerIp = 0;  // MaxConnectionsPerIp, 0 = keep the default limit
};

// LOGFILE when set; else "logs\\GLOBAL_MAIL.LOG" (mail), "logs\\GLOBAL_PROXY.LOG"
// (proxy) or "logs\\GLOBAL.LOG" (any other mode).
RcString chooseGlobalLogName(const RcString& logFileSetting, int serverMode);
