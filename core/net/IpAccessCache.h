// IpAccessCache: whether a peer address may connect to a TCP service, from the network
// configuration's entries and the service's list of allowed network names. Rebuilt when
// the configuration changes (it observes it) and when the service's list changes.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/net/NetworkConfig.h"
#include "core/records/ParamList.h"
#include "core/records/SmallRecords.h"

class IpAccessCache : public NetConfigObserver {
public:
    static constexpr int kProtocolTcp = 6;
    // The name in an allowed list that admits every address outside all entries.
    static constexpr const char* kExternName = "$EXTERN$";

    IpAccessCache() = default;
    ~IpAccessCache() override;

    // Copies the allowed names and rebuilds. controlTwoAllowed: CONTROL 2 entries admit.
    void setup(const ParamList<StringParam>& allowedNames, bool controlTwoAllowed, int protocol);
    void onNetConfigChanged() override;
    // Address in network order. The rows in configuration order; the first whose range
    // holds the address answers; an entry whose range begins at 0.0.0.0 ends the table;
    // blocks that have expired are passed over. Otherwise the default answer ("$EXTERN$"
    // in the allowed names).
    bool isAllowed(uint32_t address);

private:
    struct Row {
        uint32_t first;     // host order
        uint32_t last;
        bool matches;       // false for an entry of an unknown TYPE
        bool allowed;
        uint32_t expires;   // blocks only: end of the block (0 none)
    };
    void rebuild();   // lock held

    std::mutex lock_;   // guards everything below
    std::vector<Row> rows_;
    bool built_ = false;
    bool defaultAnswer_ = false;
    ParamList<StringParam> allowedNames_;
    bool controlTwoAllowed_ = true;
    int protocol_ = kProtocolTcp;
};
