/*
 * The connection layer's clock: whatever a test installed, otherwise time(nullptr) cut to 32 bits.
 */
#include "core/net/NetClock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<NetClockSource> g_source{nullptr};
}

uint32_t netNow() {
    NetClockSource source = g_source.load();
    return source ? source() : static_cast<uint32_t>(std::time(nullptr));
}

void setNetClock(NetClockSource source) { g_source.store(source); }
