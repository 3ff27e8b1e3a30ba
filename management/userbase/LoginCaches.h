// The login caches over TheCache: tokens (id -> user and service, 1200 s lifetime) and
// failed logins per client address. Their owner (UserBase) locks around every call.
#pragma once

#include <cstdint>
#include <functional>

#include "core/text/RcString.h"
#include "management/cache/TheCache.h"

struct TokenEntry {
    RcString id;
    RcString userName;
    RcString service;
    int64_t created = 0;
};

class TokenCache : public TheCache {
public:
    // capacity 0, sweep every 51st operation, expiry on.
    TokenCache(std::function<int64_t()> now, int32_t lifetime);
    ~TokenCache() override;

    void store(const TokenEntry& entry);
    // A copy of the entry (none: false).
    bool find(const RcString& id, TokenEntry& out);
    bool erase(const RcString& id);

protected:
    void disposeEntry(const void* key, size_t keyLength, const void* value, size_t valueLength) override;
    bool isExpired(const void* key, size_t keyLength, const void* value, size_t valueLength) override;

private:
    static TokenEntry* entryOf(const void* value, size_t valueLength);
    std::function<int64_t()> now_;
    int32_t lifetime_;
};

// One address's failures; the value stored in the cache, byte for byte.
struct FailedLoginRecord {
    int32_t lastFailure = 0;     // seconds since 1970
    int32_t count = 0;
    char lastLogin[128] = {};
    char lastPassword[128] = {};
};

class InvalidAccessCache : public TheCache {
public:
    // capacity 0, sweep on every operation, expiry on.
    InvalidAccessCache(std::function<int64_t()> now, int32_t threshold, int32_t idleTime);

    void setLimits(int32_t threshold, int32_t idleTime) {
        threshold_ = threshold;
        idleTime_ = idleTime;
    }
    int32_t threshold() const { return threshold_; }

    bool find(uint32_t address, FailedLoginRecord& out);
    void store(uint32_t address, const FailedLoginRecord& record);
    bool erase(uint32_t address);

protected:
    bool isExpired(const void* key, size_t keyLength, const void* value, size_t valueLength) override;

private:
    std::function<int64_t()> now_;
    int32_t threshold_;
    int32_t idleTime_;
};
