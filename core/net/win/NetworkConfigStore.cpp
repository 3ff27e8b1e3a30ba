/*
 * Keeps the service's network configuration: it loads the stored record from the registry at
 * start-up, saves and installs each change and tells the observers, and keeps temporary address
 * blocks that a repeating timer clears once they expire. Each change takes a snapshot from
 * snapshotNetworkParams, edits it under the command lock, and passes it to saveNetworkParams,
 * which stores it, installs it and notifies. loadNetworkConfig must run before the others, and
 * closeNetworkConfig undoes its steps. The file also lists local addresses for the configuration,
 * checks the scheduler key for network commands, and opens TCP connections by host name or
 * address.
 */
#include "core/net/win/NetworkConfigStore.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/app/win/CommandLock.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/log/win/LogFile.h"
#include "core/net/NetClock.h"
#include "core/net/NetworkCid.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/NetworkReads.h"
#include "core/net/win/RouteQueries.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/service/win/RunningServices.h"
#include "core/text/StringList.h"
#include "core/timers/win/ServiceTimers.h"

namespace {

constexpr int kSystemQueueLimit = 4000;
constexpr uint32_t kBlockSweepTimer = 1;
constexpr uint32_t kBlockSweepSeconds = 60;
const char* const kSystemQueues[] = {"SYSMON:NETIF2", "SYSMON:NETIF", "SYSMON:SVC", "SYSMON:USR"};

// Owner of the block sweep's timer.
int g_timerOwner;
// Gives each block entry a unique name from the current time; next() is called only while the
// command lock is held.
BlockNameSequence g_blockNames;   // under the command lock

LogChannel& connectionLog() {
    // The channel is created on first use and never deleted, so it can still be used during
    // shutdown.
    static LogChannel* channel = new LogChannel(false);   // lives as long as the process
    return *channel;
}

// Every key is opened below the service configuration path; `create` makes a missing key, so the
// Scheduler lookup passes false to avoid creating it.
bool openConfigKey(RegistryKey& key, const char* leaf, bool create) {
    key.setRoot(serviceRegistryRoot());
    return key.open(serviceCfgPath() + "\\" + leaf, create, true);
}

void sweepTimer(void*, uint32_t) { removeExpiredBlocks(); }

int currentCid() { return currentEnableCid(); }

}  // namespace

void loadNetworkConfig() {
    // A default record is installed first, so there is a current configuration even when the
    // stored one is missing or cannot be read.
    installNetworkParams(new NetworkParams());
    for (const char* name : kSystemQueues) createEventQueue(name, kSystemQueueLimit);
    NetworkParams* loaded = nullptr;
    RegistryKey key;
    if (openConfigKey(key, "NETWORK", true)) {
        loaded = new NetworkParams();
        RegistrySerializerCrypto serializer(&key);
        if (serializer.load(*loaded)) {
            // Sorts the loaded list in the same way that addDeniedIp sorts after each edit.
            sortNetworkList(loaded->netList);
        } else {
            writeLog(nullptr, kLogError, "%s", "NETWORK: a configuração de rede gravada não pôde ser lida; valem os padrões");
            delete loaded;
            loaded = nullptr;
        }
    }
    key.close();
    // The log is opened only when it is not already open; closeNetworkConfig closes it, so a
    // restart opens it again.
    if (!connectionLog().file()) {
        connectionLog().open("logs/CONNECTION.LOG");
        if (auto file = connectionLog().file()) file->setSizeLimit(kGlobalLogSizeLimit);
    }
    // On either branch a reference to current is taken here and returned by the release after the
    // save. The record written back is the loaded one, or the installed default when nothing was
    // loaded.
    NetworkParams* current = loaded;
    if (!current) acquireNetworkParams(current);
    else current->addRef();
    if (!saveNetworkParams(current, true))
        writeLog(nullptr, kLogError, "%s", "NETWORK: a configuração de rede não pôde ser gravada no registro");
    current->release();
    // The reader and the timer are set up only after a record is installed, so neither one sees an
    // empty configuration.
    setEnableCidReader(currentCid);
    if (!setTimer(&g_timerOwner, sweepTimer, kBlockSweepTimer, kTimerRepeat, kBlockSweepSeconds))
        writeLog(nullptr, kLogError, "%s",
                 "NETWORK: o temporizador da remoção dos bloqueios vencidos não pôde ser criado");
}

void closeNetworkConfig() {
    // The timer goes first so that a sweep cannot run while the configuration is being dropped;
    // the configuration is removed last.
    removeTimers(&g_timerOwner);
    setEnableCidReader(nullptr);
    connectionLog().close();
    installNetworkParams(nullptr);
}

bool saveNetworkParams(NetworkParams* params, bool persist) {
    // This reads the Scheduler key on every save, so ENABLE_LOG stays on only while a value named
    // "N:…" exists.
    if (params->enableLog && !schedulerHasNetworkCommand()) params->enableLog = false;
    bool stored = true;
    if (persist) {
        RegistryKey key;
        if (openConfigKey(key, "NETWORK", true)) {
            RegistrySerializerCrypto serializer(&key);
            serializer.setMode();
            stored = serializer.save(*params, false);
        } else {
            stored = false;
        }
    }
    // The record is installed even when the registry write fails; only the return value reports
    // the failure.
    installNetworkParams(params);
    std::lock_guard<CriticalSection> guard(commandLock());
    notifyNetConfigObservers();
    return stored;
}

namespace {

// Saves a changed snapshot; a record that could not be stored is logged (it is in force).
void saveChanged(NetworkParams* snapshot) {
    if (!saveNetworkParams(snapshot, true))
        writeLog(nullptr, kLogError, "%s", "NETWORK: a configuração de rede não pôde ser gravada no registro");
}

}  // namespace

void addDeniedIp(const char* creator, const char* comment, uint32_t address, uint32_t mask, uint32_t duration) {
    // Nothing is blocked for address 0 or the loopback address. Both are compared in network
    // order.
    if (address == 0 || address == htonl(INADDR_LOOPBACK)) return;
    std::lock_guard<CriticalSection> guard(commandLock());
    const uint32_t now = netNow();
    NetworkAddress entry;
    // A nonzero mask makes the entry a network entry; mask 0 makes it a single-address entry.
    entry.type = mask != 0 ? NetworkAddress::kNetwork : NetworkAddress::kSingle;
    entry.address = address;
    entry.mask = mask;
    entry.control = NetworkAddress::kDenied;
    // Zero means no expiry. For example, now=1000 and duration=60 give expirationTime 1060.
    entry.expirationTime = duration != 0 ? static_cast<int32_t>(now + duration) : 0;
    entry.creator = creator ? creator : "";
    entry.comment = comment ? comment : "";
    entry.name = blockEntryName(now, g_blockNames.next(now));
    NetworkParams* snapshot = snapshotNetworkParams();
    NetworkAddress* target = nullptr;
    // Takes the first entry with the same address and mask. That entry is overwritten completely,
    // including its name and creator.
    for (int i = 0; i < snapshot->netList.count() && !target; ++i) {
        NetworkAddress* e = snapshot->netList[i];
        if (e->address == address && e->mask == mask) target = e;
    }
    if (!target) target = snapshot->netList.add();
    *target = entry;
    sortNetworkList(snapshot->netList);
    saveChanged(snapshot);
}

int removeExpiredBlocks() {
    std::lock_guard<CriticalSection> guard(commandLock());
    const uint32_t now = netNow();
    NetworkParams* snapshot = snapshotNetworkParams();
    int removed = 0;
    // The loop runs backwards so that removing entry i does not move the entries still to be
    // checked. With three entries, removing index 2 and then 1 leaves index 0 where it was.
    for (int i = snapshot->netList.count() - 1; i >= 0; --i) {
        NetworkAddress* e = snapshot->netList[i];
        if (!isExpiredBlock(*e, now)) continue;
        writeLog(nullptr, kLogInfo, "%s: Liberando regra para o IP %s (%s)", e->creator.c_str(),
                 ipToString(e->address).c_str(), e->comment.c_str());
        snapshot->netList.remove(e);
        delete e;
        ++removed;
    }
    // When nothing expired, the unchanged snapshot is deleted here and nothing is saved or
    // announced.
    if (removed == 0) {
        delete snapshot;
        return 0;
    }
    saveChanged(snapshot);
    return removed;
}

bool listLocalAddresses(ParamList<NetworkAddress>& list) {
    std::vector<AddressRow> rows;
    if (!networkReads().addressTable(rows, false)) return false;
    // The address that carries the default route (none when there is no route).
    uint32_t routed = 0;
    // Destination 0 asks for the default route; `routed` is the local address of that route's
    // interface.
    if (!getBestRoute(0, &routed)) routed = 0;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    const uint32_t adapter = htonl(0x0AEAEA01);   // 10.234.234.1, the VPN adapter's own
    for (size_t i = 0; i < rows.size(); ++i) {
        const AddressRow& row = rows[i];
        if (row.address == 0 || row.address == loopback || row.address == adapter) continue;
        NetworkAddress* entry = list.add();
        entry->name.format("Rede %lu", static_cast<unsigned long>(i + 1));
        entry->type = NetworkAddress::kNetwork;
        entry->address = row.address;
        entry->mask = row.mask;
        // The interface that carries the default route is marked denied; every other address is
        // allowed.
        entry->control = row.address == routed ? NetworkAddress::kDenied : NetworkAddress::kAllowedUnnamed;
    }
    return true;
}

bool schedulerHasNetworkCommand() {
    RegistryKey key;
    // A missing Scheduler key means there are no network commands; the key is not created.
    if (!openConfigKey(key, "Scheduler", false)) return false;
    StringList names;
    key.enumValues(names);
    bool found = false;
    // The loop does not stop at the first match, so every value name is printed.
    for (int i = 0; i < names.count(); ++i) {
        std::printf("Scheduler cmd = %s\n", names[i].c_str());
        found = found || std::strncmp(names[i].c_str(), "N:", 2) == 0;
    }
    std::fflush(stdout);
    return found;
}

CV_IPv4Socket* connectToAddress(uint32_t address, uint16_t port, uint32_t flags) {
    auto* socket = new CV_IPv4Socket(SOCK_STREAM, 0, flags);
    // A socket that fails to connect is deleted here; on success the caller owns the returned
    // socket.
    if (!socket->connect(address, port)) {
        delete socket;
        return nullptr;
    }
    return socket;
}

CV_IPv4Socket* connectToHost(const char* host, uint16_t port, uint32_t flags) {
    const uint32_t address = resolveHost(host);
    // Returns null when the name does not resolve, and logs this at debug level.
    if (address == INADDR_NONE) {
        writeLog(nullptr, kLogDebug, "NETWORK: não foi possível resolver o host %s", host ? host : "");
        return nullptr;
    }
    return connectToAddress(address, port, flags);
}
