/*
 * Keeps the one current NetworkParams behind a plain mutex that guards only the pointer. Readers
 * take and drop uses through acquire/release, or through NetworkParamsRef. Changes copy a
 * snapshot, edit it, and install it whole, and notifyNetConfigObservers then tells every
 * registered observer in turn. The observer table has its own recursive lock, so a callback may
 * create or drop observers.
 */
#include "core/net/NetworkConfig.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/net/NetClock.h"
#include "core/net/NetworkCid.h"
#include "core/net/IpPattern.h"

namespace {

// Guards g_current only.
std::mutex& configLock() {
    static std::mutex* lock = new std::mutex();   // lives as long as the process
    return *lock;
}
NetworkParams* g_current = nullptr;

// The observer table: registration order. Recursive: an observer may be made or dropped
// while the table is being told.
std::recursive_mutex& observerLock() {
    // Never deleted, like the config lock, so registration and removal still work from destructors
    // that run late in process exit.
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}
std::vector<NetConfigObserver*>& observers() {
    static std::vector<NetConfigObserver*>* table = new std::vector<NetConfigObserver*>();
    return *table;
}

}  // namespace

void acquireNetworkParams(NetworkParams*& holder) {
    NetworkParams* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(configLock());
        // A holder that already has the current record returns without adding a use, so repeated
        // acquires keep exactly one.
        if (holder == g_current) return;
        old = holder;
        holder = g_current;
        if (holder) holder->addRef();
    }
    // The old record's use is dropped outside the lock, so whatever release does runs without
    // configLock held.
    if (old) old->release();
}

void releaseNetworkParams(NetworkParams*& holder) {
    if (holder) holder->release();
    holder = nullptr;
}

NetworkParams* snapshotNetworkParams() {
    NetworkParams* held = nullptr;
    acquireNetworkParams(held);
    // The copy is not current and holds no use: the caller owns it until installing it.
    NetworkParams* copy = held ? new NetworkParams(*held) : new NetworkParams();
    releaseNetworkParams(held);
    return copy;
}

void installNetworkParams(NetworkParams* params) {
    NetworkParams* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(configLock());
        if (params == g_current) return;
        old = g_current;
        g_current = params;
        if (params) params->addRef();
    }
    if (old) old->release();
}

bool hasNetworkParams() {
    std::lock_guard<std::mutex> guard(configLock());
    return g_current != nullptr;
}

int currentEnableCid() {
    NetworkParamsRef params;
    return params ? params->enableCid : kDefaultEnableCid;
}

bool findNetworkForIp(uint32_t address, NetworkAddress& entry) {
    NetworkParamsRef params;
    if (!params) return false;
    const uint32_t host = addressToHostOrder(address);
    const uint32_t now = netNow();
    for (int i = 0; i < params->netList.count(); ++i) {
        const NetworkAddress& candidate = *params->netList[i];
        uint32_t first, last;
        // NET_LIST is sorted by range size, so the first holder of the address found here is the
        // narrowest one.
        if (!networkRange(candidate, first, last) || host < first || host > last) continue;
        if (isExpiredBlock(candidate, now)) continue;
        entry = candidate;
        return true;
    }
    return false;
}

NetConfigObserver::NetConfigObserver() {
    // Registration happens in the base constructor, so every observer is in the table from the
    // moment it is built.
    std::lock_guard<std::recursive_mutex> guard(observerLock());
    observers().push_back(this);
}

NetConfigObserver::~NetConfigObserver() { leaveNetConfigObservers(); }

void NetConfigObserver::leaveNetConfigObservers() {
    std::lock_guard<std::recursive_mutex> guard(observerLock());
    auto& table = observers();
    // Leaving twice is harmless: a second call finds nothing to remove. The recursive lock lets a
    // callback leave on the notifying thread, while other threads wait for the round to end.
    table.erase(std::remove(table.begin(), table.end(), this), table.end());
}

void notifyNetConfigObservers() {
    std::lock_guard<std::recursive_mutex> guard(observerLock());
    auto& table = observers();
    // By index: an observer may join or leave while the others are told.
    for (size_t i = 0; i < table.size(); ++i) {
        NetConfigObserver* observer = table[i];
        observer->onNetConfigChanged();
        // Example: with [A, B, C], A leaves during its call; table[0] is now B, and i wraps to the
        // maximum and back to 0 (well-defined unsigned arithmetic), so B is still told.
        if (i < table.size() && table[i] != observer) --i;   // it left: its place moved up
    }
}

int netConfigObserverCount() {
    std::lock_guard<std::recursive_mutex> guard(observerLock());
    return static_cast<int>(observers().size());
}
