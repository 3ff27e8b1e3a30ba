/*
 * Implements the user base's environment over the Windows registry, the network configuration, the
 * session table and the AUTH log. It also owns the single process-wide UserBase. initUserBase
 * builds the base, loads the stored records and settings, publishes it through the atomic g_base
 * and starts a repeating expiry timer. shutdownProcessUserBase undoes these steps, and g_lifeLock
 * serializes the two. The registry places and the clock are process-wide, and tests may change
 * them.
 */
#include "management/userbase/win/UserBaseService.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/app/ServerMode.h"
#include "core/app/win/MachineKey.h"
#include "core/log/Log.h"
#include "core/log/win/LogFile.h"
#include "core/net/NetworkConfig.h"
#include "core/net/NetworkRecords.h"
#include "core/net/win/AuthLog.h"
#include "core/net/win/NetworkConfigStore.h"
#include "core/net/win/RouteQueries.h"
#include "core/net/win/SessionTable.h"
#include "core/registry/SystemRandom.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/service/win/RunningServices.h"
#include "core/timers/win/ServiceTimers.h"

namespace {
// Timer id under g_timerOwner; 1200 is the interval in seconds between expiry passes.
constexpr uint32_t kExpiryTimer = 1;
constexpr uint32_t kExpiryInterval = 1200;

struct Places {
    HKEY root = HKEY_LOCAL_MACHINE;
    RcString product = kProductRoot;
    RcString cfg = kCfgRoot;
};

Places& places() {
    // Built once and never freed, so the paths remain valid during static destruction. Setting
    // them takes no lock, so tests change them before initUserBase.
    static Places* p = new Places;   // lives as long as the process
    return *p;
}

// Null means the wall clock.
std::atomic<int64_t (*)()> g_clock{nullptr};

RcString userDbPath() { return places().product + "\\USERDB"; }
RcString authConfigPath() { return places().cfg + "\\USERBASE_CFG"; }

bool openAt(RegistryKey& key, const RcString& path, bool create) {
    key.setRoot(places().root);
    return key.open(path, create, true);
}

// Removes the key `name` below `parentPath` with everything under it; true when it is gone.
bool removeItemKey(const RcString& parentPath, const RcString& name) {
    // An empty name means there is no old item, which counts as success.
    if (name.isEmpty()) return true;
    RegistryKey parent;
    // A missing parent key means there is nothing to remove.
    if (!openAt(parent, parentPath, false)) return true;   // nothing stored there
    if (!parent.hasSubkey(name.c_str())) return true;
    return parent.deleteSubkeyTree(name.c_str());
}

bool writeItem(const RcString& parentPath, const RcString& name, ParamLoader& record) {
    // An empty name fails the write, unlike removeItemKey where it is a no-op.
    if (name.isEmpty() || name.find("\\") != 0) return false;
    RegistryKey key;
    if (!openAt(key, parentPath + "\\" + name, true)) return false;
    RegistrySerializerCrypto serializer(&key);
    serializer.setMode();
    return serializer.save(record, false);
}

class ServiceEnvironment : public UserBaseEnvironment {
public:
    int64_t now() override {
        int64_t (*clock)() = g_clock.load();
        return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
    }
    bool storeUser(const RcString& oldLogin, UserInfo* record) override {
        const RcString users = userDbPath() + "\\USERS";
        // The old key is removed before the new one is written, so a rename leaves one key and a
        // rewrite drops stale values. `&& ok` still attempts the write after a failed removal but
        // reports false. Example: removal fails and the write succeeds, so the result is false.
        bool ok = removeItemKey(users, oldLogin);
        if (record) ok = writeItem(users, record->login, *record) && ok;
        return ok;
    }
    bool storeGroup(const RcString& oldName, GroupInfo* record) override {
        const RcString groups = userDbPath() + "\\GROUPS";
        bool ok = removeItemKey(groups, oldName);
        if (record) ok = writeItem(groups, record->name, *record) && ok;
        return ok;
    }
    bool saveUserList(SafeUserList& list) override {
        if (serverMode() == kServerModeMail) return true;   // a mail server keeps its base elsewhere
        RegistryKey key;
        key.setRoot(places().root);
        // The base key is opened without creating it, so a process that never stored a base writes
        // nothing and succeeds.
        if (!key.open(userDbPath(), false, true)) return true;   // no base stored: nothing to write
        RegistrySerializerCrypto serializer(&key);
        serializer.setMode();
        return serializer.save(list, false);
    }
    bool saveAuthConfig(UserBaseConfig& config) override {
        RegistryKey key;
        // The settings key is created when missing, unlike the base's key.
        if (!openAt(key, authConfigPath(), true)) return false;
        RegistrySerializerCrypto serializer(&key);
        serializer.setMode();
        return serializer.save(config, false);
    }
    void invalidateUserSessions(const char* login) override { ::invalidateUserSessions(login); }
    void removeGroupFromAllServices(const char* name) override { ::removeGroupFromAllServices(name); }
    bool addressRefused(uint32_t address) override {
        NetworkAddress entry;
        // The address is refused only when an entry holds it and that entry's control is 0.
        return findNetworkForIp(address, entry) && entry.control == 0;
    }
    bool addressInConfiguredNetwork(uint32_t address) override {
        NetworkAddress entry;
        return findNetworkForIp(address, entry);
    }
    void denyAddress(const char* service, const char* reason, uint32_t address, int32_t seconds) override {
        // Negative durations are clamped to 0 before the unsigned conversion.
        addDeniedIp(service, reason, address, 0, static_cast<uint32_t>(seconds < 0 ? 0 : seconds));
    }
    // The text goes in as a "%s" argument, so a '%' inside it is not read as a format.
    void authLog(int kind, const LoginAttempt& attempt, const char* text) override {
        ::authLog(kind, attempt.address, attempt.service.c_str(), attempt.login.c_str(), "%s", text);
    }
    void setAuthVerbosity(int verbosity) override { ::setAuthVerbosity(verbosity); }
    void logLine(int level, const char* text) override { writeLog(nullptr, level, "%s", text); }
    RcString reverseLookup(uint32_t address) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The address is stored into s_addr unchanged, so callers pass it in network byte order.
        sa.sin_addr.s_addr = address;
        char host[NI_MAXHOST] = {};
        // NI_NAMEREQD makes the look-up fail instead of returning numeric text, so the result is
        // empty when no name exists.
        if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
            return RcString();
        return RcString(host);
    }
    void macAddress(uint32_t address, uint8_t mac[6]) override {
        // The buffer is zeroed on failure so callers see "unknown" rather than stale bytes.
        if (!getMacAddress(address, mac)) std::memset(mac, 0, 6);
    }
    bool randomBytes(void* buffer, size_t length) override { return systemRandomBytes(buffer, length); }
};

std::mutex g_lifeLock;                         // guards g_base's creation and end
ServiceEnvironment* g_env = nullptr;
// Read without g_lifeLock by the timer and processUserBase.
std::atomic<UserBase*> g_base{nullptr};
int g_timerOwner = 0;

// Null after shutdown, so a late tick does nothing.
void expiryTimer(void*, uint32_t) {
    if (UserBase* b = g_base.load()) b->expireUsers();
}
}  // namespace

// Takes no lock; call before initUserBase.
void setUserBaseRegistryPlaces(HKEY root, const char* productPath, const char* cfgPath) {
    places().root = root;
    places().product = productPath;
    places().cfg = cfgPath;
}

void setUserBaseClockForTests(int64_t (*now)()) { g_clock.store(now); }

UserBase* processUserBase() { return g_base.load(); }

// A second call returns at once. The base is published only after loading, so processUserBase
// never returns a half-loaded base. The expiry pass runs after publishing.
void initUserBase() {
    std::lock_guard<std::mutex> hold(g_lifeLock);
    if (g_base.load()) return;
    if (!g_env) g_env = new ServiceEnvironment;   // lives as long as the process
    auto* base = new UserBase(*g_env);

    RegistryKey key;
    key.setRoot(places().root);
    // Without the key the base starts empty and adopt is not called.
    if (key.open(userDbPath(), false, false)) {
        SafeUserList stored;
        RegistrySerializerCrypto serializer(&key);
        // A partly read base is still adopted, with a warning.
        if (!serializer.load(stored)) writeLog(nullptr, kLogWarning, "USERDB: a base de usuários do registro não foi lida por inteiro");
        base->adopt(stored);
    }
    RegistryKey cfg;
    cfg.setRoot(places().root);
    if (cfg.open(authConfigPath(), false, false)) {
        UserBaseConfig config;
        RegistrySerializerCrypto serializer(&cfg);
        // The load result is not checked; whatever was read is installed.
        serializer.load(config);
        base->setAuthConfig(config);
    }
    g_base.store(base);
    base->expireUsers();
    openAuthLog();
    // A log left over its limit by an earlier run is rotated at once.
    if (auto file = authLogChannel()->file()) file->rotateIfLarger(kGlobalLogSizeLimit);
    // A failed timer is only logged, and start-up continues.
    if (!setTimer(&g_timerOwner, expiryTimer, kExpiryTimer, kTimerRepeat, kExpiryInterval))
        writeLog(nullptr, kLogError, "USERDB: o temporizador de expiração de usuários não pôde ser criado");
}

void shutdownProcessUserBase() {
    std::lock_guard<std::mutex> hold(g_lifeLock);
    // The timer goes first, so no new expiry pass starts on a base about to be deleted.
    removeTimers(&g_timerOwner);
    closeAuthLog();
    // exchange makes processUserBase return null from here on; a second call deletes null and does
    // nothing.
    delete g_base.exchange(nullptr);
}
