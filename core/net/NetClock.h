// The clock of the connection layer, the session table and the address blocks: seconds
// since 1970, from the system unless a test sets its own.
#pragma once

#include <cstdint>

using NetClockSource = uint32_t (*)();

uint32_t netNow();
// Null restores the system clock.
void setNetClock(NetClockSource source);
