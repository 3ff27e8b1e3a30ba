/*
 * Answers whether a peer address may connect. It keeps one Row per NET_LIST entry of the current
 * network configuration, plus a default answer. setup and onNetConfigChanged rebuild the rows
 * under lock_, and isAllowed reads them under the same lock, rebuilding first when nothing has
 * been built yet.
 */
#include "core/net/IpAccessCache.h"

#include "core/net/IpPattern.h"
#include "core/net/NetClock.h"

IpAccessCache::~IpAccessCache() { leaveNetConfigObservers(); }

void IpAccessCache::setup(const ParamList<StringParam>& allowedNames, bool controlTwoAllowed, int protocol) {
    std::lock_guard<std::mutex> guard(lock_);
    allowedNames_.copyFrom(allowedNames);
    controlTwoAllowed_ = controlTwoAllowed;
    protocol_ = protocol;
    rebuild();
}

void IpAccessCache::onNetConfigChanged() {
    std::lock_guard<std::mutex> guard(lock_);
    rebuild();
}

void IpAccessCache::rebuild() {
    rows_.clear();
    // Holds one use of the current configuration while the rows are copied. When there is none,
    // the table stays empty and only the default answer applies.
    NetworkParamsRef params;
    // The default answer is true only when the allowed names contain "$EXTERN$".
    defaultAnswer_ = allowedNames_.find(kExternName) != nullptr;
    if (params) {
        for (int i = 0; i < params->netList.count(); ++i) {
            const NetworkAddress& entry = *params->netList[i];
            Row row{};
            row.matches = networkRange(entry, row.first, row.last);
            // CONTROL 2 entries follow the setup flag, named entries admit only when their name is
            // listed, and every other control, denials included, refuses.
            if (entry.control == NetworkAddress::kAllowedUnnamed) row.allowed = controlTwoAllowed_;
            else if (entry.control == NetworkAddress::kNamed)
                row.allowed = allowedNames_.find(entry.name.c_str()) != nullptr;
            else row.allowed = false;
            // Only denied entries carry an expiry; for all other rows it stays 0, meaning they
            // never lapse.
            if (entry.control == NetworkAddress::kDenied) row.expires = static_cast<uint32_t>(entry.expirationTime);
            rows_.push_back(row);
        }
    }
    built_ = true;
}

bool IpAccessCache::isAllowed(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    // A cache used before any setup builds itself from an empty allowed list, so its default
    // answer is false.
    if (!built_) rebuild();
    const uint32_t host = addressToHostOrder(address);
    const uint32_t now = netNow();
    for (const Row& row : rows_) {
        // Only a readable range starting at 0 ends the search. An entry of unknown TYPE also has
        // first 0, but matches is false, so it is skipped instead.
        if (row.matches && row.first == 0) break;   // the end of the table
        if (!row.matches || host < row.first || host > row.last) continue;
        // An expired block is passed over, so a later, wider row can still decide the address.
        if (row.expires != 0 && row.expires <= now) continue;   // a block that ran out
        return row.allowed;
    }
    return defaultAnswer_;
}
