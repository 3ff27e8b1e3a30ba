/*
 * Checks IpAccessCache against network configurations set through installNetworkParams. Each test
 * builds a NetworkParams list, installs it and notifies observers, then sets up a cache with a
 * list of allowed names and asks whether a peer address is allowed. The fixture points the net
 * clock at a test global so expiry can be stepped, and clears both the configuration and the clock
 * afterwards. The cases cover the first-match order, the $EXTERN$ answer for addresses outside
 * every entry, an entry starting at zero ending the table, following new configurations, block
 * expiry, and removing observers on destruction.
 */
#include "core/net/IpAccessCache.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/net/NetClock.h"
#include "core/net/NetworkConfig.h"
#include "support/TestAddress.h"

namespace {

constexpr auto addr = testsupport::ipv4;

// Time seen by the cache through setNetClock; a test that moves it forward puts it back, so later
// tests start from the same value.
uint32_t g_now = 1000000;
uint32_t testClock() { return g_now; }

// Each field is copied one for one into a NetworkAddress; what the cache makes of each TYPE and
// CONTROL value is fixed by the cases below.
struct Entry {
    const char* name;
    int type;
    uint32_t address;
    uint32_t mask;
    int control;
    int expiration;
};

// Installs a configuration with the entries, in the order given.
void installEntries(std::initializer_list<Entry> entries) {
    // The params are never deleted here; TearDown installs nullptr in their place.
    auto* params = new NetworkParams();
    for (const Entry& e : entries) {
        NetworkAddress* a = params->netList.add();
        a->name = e.name;
        a->type = e.type;
        a->address = e.address;
        a->mask = e.mask;
        a->control = e.control;
        a->expirationTime = e.expiration;
    }
    installNetworkParams(params);
    // Notifying after installing lets every live cache pick up the list just installed.
    notifyNetConfigObservers();
}

// Wraps the allowed names in the ParamList<StringParam> that setup takes; an empty initializer
// list gives an empty list.
struct Names {
    explicit Names(std::initializer_list<const char*> list) {
        for (const char* n : list) items.add()->value = n;
    }
    ParamList<StringParam> items;
};

class IpAccessCacheTest : public ::testing::Test {
protected:
    void SetUp() override { setNetClock(testClock); }
    void TearDown() override {
        // Leaves no configuration behind, so the next test starts with no entries.
        installNetworkParams(nullptr);
        setNetClock(nullptr);
    }
};

struct AccessCase {
    const char* what;
    std::initializer_list<const char*> allowed;
    uint32_t peer;
    bool expected;
};

TEST_F(IpAccessCacheTest, AnswersFromTheFirstEntryHoldingTheAddressElseFromExtern) {
    installEntries({
        {"host", 2, addr(10, 1, 2, 3), 0, 0, 0},                                // a block
        {"lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1, 0},                // named network
        {"pool", 1, addr(192, 168, 1, 10), addr(192, 168, 1, 20), 2, 0},       // unnamed range
        {"odd", 7, addr(172, 16, 0, 1), addr(255, 255, 0, 0), 2, 0},           // unknown TYPE
    });
    const AccessCase cases[] = {
        {"named network, name listed", {"lan"}, addr(10, 1, 2, 4), true},
        {"named network, name not listed", {"other"}, addr(10, 1, 2, 4), false},
        {"named network, only $EXTERN$", {"$EXTERN$"}, addr(10, 9, 9, 9), false},
        {"block before the network", {"lan"}, addr(10, 1, 2, 3), false},
        {"CONTROL 2 range start", {}, addr(192, 168, 1, 10), true},
        {"CONTROL 2 range end", {}, addr(192, 168, 1, 20), true},
        {"past the range, no $EXTERN$", {}, addr(192, 168, 1, 21), false},
        {"outside every entry with $EXTERN$", {"$EXTERN$"}, addr(8, 8, 8, 8), true},
        {"outside every entry without it", {"lan"}, addr(8, 8, 8, 8), false},
        {"unknown TYPE matches nothing", {"$EXTERN$"}, addr(172, 16, 0, 1), true},
    };
    for (const AccessCase& c : cases) {
        IpAccessCache cache;
        // Only the name list varies between cases; the flag and protocol stay fixed.
        cache.setup(Names(c.allowed).items, true, IpAccessCache::kProtocolTcp);
        EXPECT_EQ(cache.isAllowed(c.peer), c.expected) << c.what;
    }
}

TEST_F(IpAccessCacheTest, AnEntryBeginningAtZeroEndsTheTable) {
    installEntries({
        {"all", 0, 0, 0, 0, 0},                                   // 0.0.0.0/0, denied: ends the table
        {"lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 2, 0},  // never consulted
    });
    // If the zero entry were applied as a denied match, the answer would be false; true shows the
    // lookup stopped without it.
    IpAccessCache cache;
    cache.setup(Names({"$EXTERN$"}).items, true, IpAccessCache::kProtocolTcp);
    EXPECT_TRUE(cache.isAllowed(addr(10, 1, 1, 1)));   // the default answer, not the range's
}

TEST_F(IpAccessCacheTest, FollowsEveryNewConfigurationAndItsOwnList) {
    IpAccessCache cache;
    cache.setup(Names({"lan"}).items, true, IpAccessCache::kProtocolTcp);
    EXPECT_FALSE(cache.isAllowed(addr(10, 1, 1, 1)));
    installEntries({{"lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1, 0}});
    EXPECT_TRUE(cache.isAllowed(addr(10, 1, 1, 1)));
    cache.setup(Names({"wan"}).items, true, IpAccessCache::kProtocolTcp);
    EXPECT_FALSE(cache.isAllowed(addr(10, 1, 1, 1)));
}

TEST_F(IpAccessCacheTest, BlockStopsCountingOnceItsExpiryHasPassed) {
    // The expiry is an absolute clock value, and at exactly that value the block already no longer
    // counts.
    installEntries({{"IP NEGADO", 2, addr(10, 1, 2, 3), 0, 0, static_cast<int>(g_now + 60)}});
    IpAccessCache cache;
    cache.setup(Names({"$EXTERN$"}).items, true, IpAccessCache::kProtocolTcp);
    EXPECT_FALSE(cache.isAllowed(addr(10, 1, 2, 3)));
    g_now += 60;
    EXPECT_TRUE(cache.isAllowed(addr(10, 1, 2, 3)));
    g_now -= 60;
}

TEST_F(IpAccessCacheTest, ObserverLeavesTheTableWhenDestroyed) {
    const int before = netConfigObserverCount();
    {
        // Each cache adds one observer when built and removes it when destroyed.
        IpAccessCache a, b, c;
        EXPECT_EQ(netConfigObserverCount(), before + 3);
    }
    EXPECT_EQ(netConfigObserverCount(), before);
    installEntries({});   // nobody left to tell: no call into a destroyed cache
}

}  // namespace
