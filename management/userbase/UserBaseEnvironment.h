// What the user base and the login need from the rest of the process: the clock, the
// registry storage of records, the session table, the services' group settings, the
// network configuration's access rules and blocks, the AUTH log and name look-ups. The
// service's implementation is win/UserBaseService.cpp; tests give their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/RcString.h"

struct UserInfo;
struct GroupInfo;
struct SafeUserList;
struct UserBaseConfig;
struct LoginAttempt;

class UserBaseEnvironment {
public:
    virtual ~UserBaseEnvironment() = default;

    // Seconds since 1970.
    virtual int64_t now() = 0;

    // Storage of one record: removes the key of the old item (empty name: none), then
    // writes `record` (null: nothing) under its key. False when a write failed.
    [[nodiscard]] virtual bool storeUser(const RcString& oldLogin, UserInfo* record) = 0;
    [[nodiscard]] virtual bool storeGroup(const RcString& oldName, GroupInfo* record) = 0;
    // The whole base in one staged write (nothing when the base's key does not exist).
    [[nodiscard]] virtual bool saveUserList(SafeUserList& list) = 0;
    // The authentication settings in one staged write.
    [[nodiscard]] virtual bool saveAuthConfig(UserBaseConfig& config) = 0;

    // Ends the sessions of a user.
    virtual void invalidateUserSessions(const char* login) = 0;
    // Removes a group's settings from every service.
    virtual void removeGroupFromAllServices(const char* name) = 0;

    // The first network-configuration entry that holds the address refuses access.
    virtual bool addressRefused(uint32_t address) = 0;
    // Some network-configuration entry holds the address.
    virtual bool addressInConfiguredNetwork(uint32_t address) = 0;
    // Blocks the address for `seconds` in the network configuration (and saves it); the
    // service that counted the failures and the reason go with the block.
    virtual void denyAddress(const char* service, const char* reason, uint32_t address, int32_t seconds) = 0;
    // One line of the AUTH log: kind 0 success, 5 a refused method, 6 no method.
    virtual void authLog(int kind, const LoginAttempt& attempt, const char* text) = 0;
    // The AUTH log's verbosity (LOGVERBOSITY of the settings).
    virtual void setAuthVerbosity(int verbosity) = 0;
    // A line of the global log (level as writeLog's).
    virtual void logLine(int level, const char* text) = 0;
    // Reverse name of an address; empty when the look-up fails.
    virtual RcString reverseLookup(uint32_t address) = 0;
    // MAC address of a neighbour; all zero when unknown.
    virtual void macAddress(uint32_t address, uint8_t mac[6]) = 0;
    // Bytes from a cryptographic source; false when it failed.
    virtual bool randomBytes(void* buffer, size_t length) = 0;
};
