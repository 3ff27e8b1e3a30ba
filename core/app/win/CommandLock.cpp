#include "core/app/win/CommandLock.h"

CriticalSection& commandLock() {
    // Never destroyed: a thread may still hold or wait for it while the process ends.
    static CriticalSection& lock = *new CriticalSection;
    return lock;
}
