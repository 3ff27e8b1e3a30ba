// Server mode and command-line port of a console run (set by the program entry, read by
// the start-up and the crash handling), and the choice of the global log file.
#pragma once

#include "core/text/RcString.h"

constexpr int kServerModeNone = 0;    // the VPN client (default)
constexpr int kServerModeMail = 1;    // "mail"
constexpr int kServerModeProxy = 2;   // "proxy"

int serverMode();
void setServerMode(int mode);
// The port given on the command line; 0 when none.
int commandLinePort();
void setCommandLinePort(int port);

// LOGFILE when set; else "logs\\GLOBAL_MAIL.LOG" (mail), "logs\\GLOBAL_PROXY.LOG"
// (proxy) or "logs\\GLOBAL.LOG" (any other mode).
RcString chooseGlobalLogName(const RcString& logFileSetting, int serverMode);
