// A user-base environment for tests: a clock the test sets, stored records kept in maps,
// and every call to the neighbours recorded.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/records/StringSerializer.h"
#include "management/userbase/LoginAttempt.h"
#include "management/userbase/UserBaseEnvironment.h"
#include "management/userbase/UserRecords.h"

class FakeUserBaseEnvironment : public UserBaseEnvironment {
public:
    // Fixed starting time in seconds; now() returns it as is, and tests move time by adding to it.
    int64_t clock = 1700000000;
    std::map<std::string, std::string> storedUsers;   // login -> record text
    std::map<std::string, std::string> storedGroups;  // name -> record text
    // Counts calls to saveUserList; the list itself is not kept.
    int wholeSaves = 0;
    std::string savedConfig;
    // Makes each store and save report failure; storeUser and storeGroup then change nothing, but
    // saveAuthConfig still records the text.
    bool failWrites = false;
    std::vector<std::string> endedSessions;
    std::vector<std::string> removedGroups;
    std::set<uint32_t> refused;        // addresses whose network entry refuses access
    std::set<uint32_t> configured;     // addresses inside some network entry
    // Each block as an address and its seconds, in call order.
    std::vector<std::pair<uint32_t, int32_t>> denied;
    std::vector<std::string> authLines;
    std::vector<std::string> logLines;
    std::function<void(uint32_t)> onDeny;   // runs inside denyAddress
    std::mutex recordLock;                   // the recorded lines and blocks
    uint32_t randomValue = 0x1234ABCD;
    bool randomFails = false;

    int64_t now() override { return clock; }
    bool storeUser(const RcString& oldLogin, UserInfo* record) override {
        if (failWrites) return false;
        // The old key is erased first, so a rename drops the old login, and a null record turns
        // the call into a delete.
        storedUsers.erase(oldLogin.c_str());
        if (record) storedUsers[record->login.c_str()] = StringSerializer::toText(*record).c_str();
        return true;
    }
    bool storeGroup(const RcString& oldName, GroupInfo* record) override {
        if (failWrites) return false;
        storedGroups.erase(oldName.c_str());
        if (record) storedGroups[record->name.c_str()] = StringSerializer::toText(*record).c_str();
        return true;
    }
    bool saveUserList(SafeUserList&) override {
        ++wholeSaves;
        return !failWrites;
    }
    bool saveAuthConfig(UserBaseConfig& c) override {
        savedConfig = StringSerializer::toText(c).c_str();
        return !failWrites;
    }
    void invalidateUserSessions(const char* login) override { endedSessions.push_back(login); }
    void removeGroupFromAllServices(const char* name) override { removedGroups.push_back(name); }
    bool addressRefused(uint32_t a) override { return refused.count(a) != 0; }
    bool addressInConfiguredNetwork(uint32_t a) override { return configured.count(a) != 0; }
    // The lock is released before onDeny runs, so the callback can call back into the user base
    // without recordLock held.
    void denyAddress(const char*, const char*, uint32_t a, int32_t s) override {
        {
            std::lock_guard<std::mutex> hold(recordLock);
            denied.emplace_back(a, s);
        }
        if (onDeny) onDeny(a);
    }
    void authLog(int kind, const LoginAttempt& attempt, const char* text) override {
        std::lock_guard<std::mutex> hold(recordLock);
        // Formats each line as "kind address message", the form the tests compare against.
        authLines.push_back(std::to_string(kind) + " " + attempt.addressText + " " + text);
    }
    void setAuthVerbosity(int v) override { verbosity = v; }
    // Stays -1 until setAuthVerbosity is called.
    int verbosity = -1;
    void logLine(int level, const char* text) override {
        std::lock_guard<std::mutex> hold(recordLock);
        logLines.push_back(std::to_string(level) + " " + text);
    }
    RcString reverseLookup(uint32_t) override { return RcString(); }
    void macAddress(uint32_t, uint8_t mac[6]) override { std::memset(mac, 0, 6); }
    // Gives fixed, repeatable bytes: the buffer repeats the four bytes of randomValue, lowest byte
    // first. The value then takes a multiply-and-add step, so each call returns different bytes.
    bool randomBytes(void* buffer, size_t length) override {
        if (randomFails) return false;
        uint8_t* b = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(randomValue >> (8 * (i % 4)));
        randomValue = randomValue * 1103515245u + 12345u;
        return true;
    }
};
