/*
 * Process-wide fault switches that let tests make registry key copies, rename steps and value
 * writes fail. All counters and switches live in one FaultState behind a mutex, set by the fail
 * and stop methods and consulted by the *MayRun checks, which the key operations call before each
 * change.
 */
#include "core/registry/win/RegistryFaults.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/registry/win/RegistryKey.h"

namespace {

struct FaultState {
    std::mutex lock;
    int copiesSeen = 0;
    int copyFailFirst = 0;   // 0: off
    int copyFailLast = 0;
    int stepsSeen = 0;
    int stopStep = 0;        // 0: off
    std::atomic<bool> writeFaultOn{false};
    std::string failingValue;
};

// Lives as long as the process: threads may still write values while it exits.
FaultState& faults() {
    static FaultState& f = *new FaultState;
    return f;
}

}  // namespace

// Example: first 2, count 3 fails copies 2, 3 and 4 after this call. A first or count of 0 or less
// turns copy failures off.
void RegistryFaults::failKeyCopies(int first, int count) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.copiesSeen = 0;
    f.copyFailFirst = first > 0 && count > 0 ? first : 0;
    f.copyFailLast = first + count - 1;
}

void RegistryFaults::stopRenameBeforeStep(int step) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.stepsSeen = 0;
    f.stopStep = step > 0 ? step : 0;
}

void RegistryFaults::failValueWrites(const char* name) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.failingValue = name ? name : "";
    f.writeFaultOn.store(name != nullptr);
}

void RegistryFaults::clear() {
    failKeyCopies(0);
    stopRenameBeforeStep(0);
    failValueWrites(nullptr);
}

bool RegistryFaults::keyCopyMayRun() {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    if (f.copyFailFirst == 0) return true;
    const int n = ++f.copiesSeen;
    return n < f.copyFailFirst || n > f.copyFailLast;
}

// The stop fires only once: with step 3, the first two checks pass, the third fails and disarms
// the stop.
bool RegistryFaults::renameStepMayRun() {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    if (f.stopStep == 0 || ++f.stepsSeen < f.stopStep) return true;
    f.stopStep = 0;
    return false;
}

bool RegistryFaults::valueWriteMayRun(const char* name) {
    FaultState& f = faults();
    // The atomic gives a lock-free fast path while off. The flag is read again under the lock,
    // because a concurrent clear may have turned it off, and failingValue may only be read under
    // the lock.
    if (!f.writeFaultOn.load()) return true;
    std::lock_guard<std::mutex> lock(f.lock);
    // Names are compared with sameRegistryName, so the case of the name is ignored.
    return !f.writeFaultOn.load() || !sameRegistryName(name ? name : "", f.failingValue.c_str());
}
