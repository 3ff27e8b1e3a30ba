/*
 * Two caches over TheCache for the login code. TokenCache keys by token id and stores as its value
 * the address of a heap copy of the entry; find reads that address back and copies the entry out,
 * and disposeEntry deletes it. InvalidAccessCache keys by the four-byte address and stores the
 * FailedLoginRecord bytes themselves. Both expire entries through isExpired using the injected
 * clock.
 */
#include "management/userbase/LoginCaches.h"

#include <cstring>

TokenCache::TokenCache(std::function<int64_t()> now, int32_t lifetime)
    : TheCache(0, 50, true), now_(std::move(now)), lifetime_(lifetime) {}

TokenCache::~TokenCache() { clear(); }

TokenEntry* TokenCache::entryOf(const void* value, size_t valueLength) {
    // A value of any other size yields null, which isExpired treats as expired and disposeEntry as
    // nothing to delete.
    if (valueLength != sizeof(TokenEntry*)) return nullptr;
    TokenEntry* e = nullptr;
    std::memcpy(&e, value, sizeof e);
    return e;
}

void TokenCache::store(const TokenEntry& entry) {
    auto* copy = new TokenEntry(entry);
    put(entry.id.c_str(), static_cast<size_t>(entry.id.length()), &copy, sizeof copy);
}

bool TokenCache::find(const RcString& id, TokenEntry& out) {
    TokenEntry* e = nullptr;
    size_t len = 0;
    if (!get(id.c_str(), static_cast<size_t>(id.length()), &e, sizeof e, &len) || len != sizeof e || !e)
        return false;
    out = *e;
    return true;
}

bool TokenCache::erase(const RcString& id) {
    return remove(id.c_str(), static_cast<size_t>(id.length()));
}

void TokenCache::disposeEntry(const void*, size_t, const void* value, size_t valueLength) {
    delete entryOf(value, valueLength);
}

bool TokenCache::isExpired(const void*, size_t, const void* value, size_t valueLength) {
    const TokenEntry* e = entryOf(value, valueLength);
    // For example, with a lifetime of 1200 and creation at 1000, the entry expires once the clock
    // passes 2200.
    return !e || now_() > e->created + lifetime_;
}

InvalidAccessCache::InvalidAccessCache(std::function<int64_t()> now, int32_t threshold, int32_t idleTime)
    : TheCache(0, 0, true), now_(std::move(now)), threshold_(threshold), idleTime_(idleTime) {}

bool InvalidAccessCache::find(uint32_t address, FailedLoginRecord& out) {
    size_t len = 0;
    FailedLoginRecord r;
    if (!get(&address, sizeof address, &r, sizeof r, &len) || len != sizeof r) return false;
    out = r;
    return true;
}

void InvalidAccessCache::store(uint32_t address, const FailedLoginRecord& record) {
    put(&address, sizeof address, &record, sizeof record);
}

bool InvalidAccessCache::erase(uint32_t address) { return remove(&address, sizeof address); }

bool InvalidAccessCache::isExpired(const void*, size_t, const void* value, size_t valueLength) {
    // For example, with an idle time of 600 and the last failure at 1000, the record expires after
    // 1600; a value of the wrong size expires at once.
    if (valueLength != sizeof(FailedLoginRecord)) return true;
    FailedLoginRecord r;
    std::memcpy(&r, value, sizeof r);
    return now_() > static_cast<int64_t>(r.lastFailure) + idleTime_;
}
