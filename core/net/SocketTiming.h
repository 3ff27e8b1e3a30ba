// The unit of the sockets' idle time-outs. Time-outs are configured in minutes; tests
// shorten the minute so that a "5-minute" silence takes a fraction of a second.
#pragma once

#include <cstdint>

constexpr uint32_t kMillisecondsPerMinute = 60000;

// Milliseconds that one time-out minute lasts in this process (60000 unless changed).
uint32_t socketMinuteMs();
// Changes the unit for the whole process; 0 restores the real minute.
void setSocketMinuteMs(uint32_t ms);
// Milliseconds of `minutes` time-out minutes.
uint64_t socketMinutesToMs(uint32_t minutes);
