#include "core/net/win/AuthLog.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>

#include "core/log/win/LogFile.h"

namespace {

std::atomic<int> g_verbosity{1};

LogChannel& channel() {
    static LogChannel* c = new LogChannel(true);   // lives as long as the process
    return *c;
}

}  // namespace

void authLog(int kind, uint32_t address, const char* service, const char* user, const char* fmt, ...) {
    const AuthKindInfo info = authKindInfo(kind);
    if (g_verbosity.load() < info.minVerbosity) return;
    RcString message;
    if (fmt && *fmt) {
        va_list args;
        va_start(args, fmt);
        message.vformat(fmt, args);
        va_end(args);
    }
    const RcString line = formatAuthLine(kind, address, service, static_cast<uint32_t>(::GetCurrentThreadId()),
                                         user, message.c_str());
    writeLog(&channel(), info.level, "%s", line.c_str());
}

int authVerbosity() { return g_verbosity.load(); }
void setAuthVerbosity(int verbosity) { g_verbosity.store(verbosity); }

LogChannel* authLogChannel() { return &channel(); }

void openAuthLog() {
    channel().open("logs/AUTH.LOG");
    if (auto file = channel().file()) file->setSizeLimit(kGlobalLogSizeLimit);
}

void closeAuthLog() { channel().close(); }
