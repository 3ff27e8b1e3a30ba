// The process-wide timer list of the service and its thread (see TimerList.h).
//
// Start-up calls startTimerThread() once the services run; the shutdown calls
// stopTimerThread(). The list and its lock live as long as the process, so setTimer and
// removeTimers stay safe to call before the thread starts and after it stopped.
#pragma once

#include <cstdint>

#include "core/timers/TimerList.h"

bool setTimer(void* owner, TimerCallback callback, uint32_t id, uint32_t kind, uint32_t value);
void removeTimers(void* owner);

// Starts the timer thread (2-second ticks). False when it runs already.
bool startTimerThread();
// Sets the stop flag and waits at most 6000 ms for the thread. False when the flag was
// set already.
bool stopTimerThread();

// The list itself (inspection, tests).
TimerList& processTimers();

// The service's environment: wall clock, the C library's local time, callbacks under the
// structured-exception guard (a C++ exception counts as a crash too), the warning line
// "TIMER: Timer inválido (id = <id>). removendo" in the global log, and a crash dump tagged
// "TIMER" when the thread itself faults.
TimerEnvironment serviceTimerEnvironment();
