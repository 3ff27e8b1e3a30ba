// The process-wide current network configuration and the observers told of each new one.
//
// One NetworkParams is current (holding one use) from installation on; it is replaced as
// a whole, never edited in place: a change edits a snapshot and installs it. The lock of
// this file guards only the pointer; readers keep a use while they read. Saving to the
// registry and announcing a new configuration is win/NetworkConfigStore.h.
#pragma once

#include <cstdint>

#include "core/net/NetworkRecords.h"

// Under the lock: when `holder` does not already point at the current configuration,
// releases what it holds, points it at the current one (null when there is none) and
// adds a use.
void acquireNetworkParams(NetworkParams*& holder);
// Releases the use of `holder` (if any) and sets it null.
void releaseNetworkParams(NetworkParams*& holder);
// A fresh record (use count 0), copied from the current configuration when there is one.
NetworkParams* snapshotNetworkParams();
// Under the lock: when params is not the current record, the current one loses a use and
// params becomes current with one use. Null drops the current configuration.
void installNetworkParams(NetworkParams* params);
bool hasNetworkParams();
// The ENABLE_CID of the current configuration (its default when there is none).
int currentEnableCid();

// A copy of the first NET_LIST entry of the current configuration whose range holds the
// address (network order): the narrowest, as NET_LIST is sorted by size. Blocks that have
// expired are passed over. False when none (or no current configuration).
bool findNetworkForIp(uint32_t address, NetworkAddress& entry);

// A holder of one use of the current configuration for a scope.
class NetworkParamsRef {
public:
    NetworkParamsRef() { acquireNetworkParams(params_); }
    ~NetworkParamsRef() { releaseNetworkParams(params_); }
    NetworkParamsRef(const NetworkParamsRef&) = delete;
    NetworkParamsRef& operator=(const NetworkParamsRef&) = delete;
    const NetworkParams* get() const { return params_; }
    const NetworkParams* operator->() const { return params_; }
    explicit operator bool() const { return params_ != nullptr; }

private:
    NetworkParams* params_ = nullptr;
};

// Told of every installed configuration. Constructing one registers it; destroying it
// takes it out (the table closes up behind it).
class NetConfigObserver {
public:
    NetConfigObserver();
    virtual ~NetConfigObserver();
    NetConfigObserver(const NetConfigObserver&) = delete;
    NetConfigObserver& operator=(const NetConfigObserver&) = delete;
    // Reads the new configuration itself (acquireNetworkParams).
    virtual void onNetConfigChanged() = 0;

protected:
    // Leaves the table; waits while the observers are being told. A derived class calls it
    // first in its destructor, so that nobody tells it anything while it is torn down.
    void leaveNetConfigObservers();
};

// Calls every registered observer in registration order. The caller holds the command
// lock (win/NetworkConfigStore.h does).
void notifyNetConfigObservers();
int netConfigObserverCount();
