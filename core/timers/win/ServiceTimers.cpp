/*
 * Adapts the standard timer environment for the service and owns the one process-wide TimerList
 * that the free functions forward to. Callbacks and the thread body run under runGuarded. A
 * callback that fails is logged as a warning with its id, and a fault in the thread body writes a
 * crash report tagged "TIMER".
 */
#include "core/timers/win/ServiceTimers.h"

#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/sys/ProcessStartTime.h"
#include "core/sys/win/SehGuard.h"

TimerEnvironment serviceTimerEnvironment() {
    TimerEnvironment env = TimerEnvironment::standard();
    env.runCallback = [](TimerCallback callback, void* owner, uint32_t id) {
        try {
            // A C++ exception that escapes runGuarded is counted as a failed callback as well.
            return runGuarded([&] { callback(owner, id); });
        } catch (...) {
            return false;
        }
    };
    env.reportInvalidTimer = [](uint32_t id) {
        writeLog(globalLogChannel(), kLogWarning, "TIMER: Timer inválido (id = %d). removendo",
                 static_cast<int>(id));
    };
    env.runThreadBody = [](const std::function<void()>& body) {
        if (!runGuarded([&] { body(); })) writeGuardedCrashReport("TIMER", globalLogChannel(), false);
    };
    return env;
}

TimerList& processTimers() {
    // Never destroyed: timers may be set and removed until the process ends.
    static TimerList* list = new TimerList(serviceTimerEnvironment(), processStartTime());
    return *list;
}

bool setTimer(void* owner, TimerCallback callback, uint32_t id, uint32_t kind, uint32_t value) {
    return processTimers().setTimer(owner, callback, id, kind, value);
}

void removeTimers(void* owner) { processTimers().removeTimers(owner); }

bool startTimerThread() { return processTimers().start(); }

bool stopTimerThread() { return processTimers().stop(); }
