#include "core/net/SocketTiming.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_minuteMs{kMillisecondsPerMinute};
}

uint32_t socketMinuteMs() { return g_minuteMs.load(); }

void setSocketMinuteMs(uint32_t ms) { g_minuteMs.store(ms ? ms : kMillisecondsPerMinute); }

uint64_t socketMinutesToMs(uint32_t minutes) { return uint64_t(minutes) * g_minuteMs.load(); }
