/*
 * Keeps the server mode and command-line port in atomics behind plain getters and setters, and
 * picks the global log file name from the LOGFILE setting or the mode.
 */
#include "core/app/ServerMode.h"

#include <atomic>

namespace {

// Set once by the program entry before other threads start.
std::atomic<int> gServerMode{kServerModeNone};
std::atomic<int> gCommandLinePort{0};

}  // namespace

int serverMode() { return gServerMode.load(); }
void setServerMode(int mode) { gServerMode.store(mode); }
int commandLinePort() { return gCommandLinePort.load(); }
void setCommandLinePort(int port) { gCommandLinePort.store(port); }

RcString chooseGlobalLogName(const RcString& logFileSetting, int serverMode) {
    // A non-empty setting wins over every mode.
    if (!logFileSetting.isEmpty()) return logFileSetting;
    switch (serverMode) {
        case kServerModeMail: return RcString("logs\\GLOBAL_MAIL.LOG");
        case kServerModeProxy: return RcString("logs\\GLOBAL_PROXY.LOG");
        default: return RcString("logs\\GLOBAL.LOG");
    }
}
