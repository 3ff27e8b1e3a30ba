#include "vpn/server/GatewayClaims.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vpn/server/AddressPool.h"
#include "support/TestAddress.h"

using vpnserver::ClaimVerdict;
using vpnserver::TunnelClaims;

namespace {

uint32_t ip(const char* text) { return testsupport::dotted(text); }

TunnelClaims::Claim claim(uint64_t id, const char* user, const char* address, const char* mask) {
    TunnelClaims::Claim c;
    c.id = id;
    c.user = user;
    c.address = ip(address);
    c.mask = ip(mask);
    return c;
}

}  // namespace

// The server 10.0.0.1 with 192.168.1.5 on its LAN, whose router 192.168.1.1 is a route's
// gateway; its pool 10.0.0.10 with three addresses; live tunnels from 100.64.7.9 (another
// client's) and 198.51.100.20 (the claimant's own).
TEST(GatewayClaims, WhatAGatewayMayClaim) {
    const std::vector<uint32_t> server = {ip("10.0.0.1"), ip("192.168.1.5"), ip("192.168.1.1"), ip("10.234.234.1")};
    const std::vector<uint32_t> peers = {ip("100.64.7.9"), ip("198.51.100.20")};
    const struct {
        const char* address;
        const char* mask;
        ClaimVerdict verdict;
    } cases[] = {
        {"192.168.50.0", "255.255.255.0", ClaimVerdict::kAccepted},
        {"192.168.50.77", "255.255.255.0", ClaimVerdict::kAccepted},   // judged as its network
        {"10.0.0.64", "255.255.255.192", ClaimVerdict::kAccepted},     // inside the server's subnet
        {"10.0.0.13", "255.255.255.255", ClaimVerdict::kAccepted},     // just past the pool
        {"172.16.0.0", "255.240.0.0", ClaimVerdict::kAccepted},
        {"11.0.0.0", "255.0.0.0", ClaimVerdict::kAccepted},            // /8 is the broadest
        {"1.0.0.0", "128.0.0.0", ClaimVerdict::kBadMask},              // half of the default route
        {"128.0.0.0", "128.0.0.0", ClaimVerdict::kBadMask},
        {"12.0.0.0", "255.254.0.0", ClaimVerdict::kAccepted},
        {"10.0.0.0", "254.0.0.0", ClaimVerdict::kBadMask},
        {"0.0.0.0", "0.0.0.0", ClaimVerdict::kBadMask},
        {"172.16.0.0", "255.0.255.0", ClaimVerdict::kBadMask},         // not contiguous
        {"172.16.0.1", "255.255.255.253", ClaimVerdict::kBadMask},
        {"0.1.2.0", "255.255.255.0", ClaimVerdict::kReservedNetwork},
        {"0.0.0.0", "255.255.255.255", ClaimVerdict::kReservedNetwork},  // network & mask of 0
        {"127.0.0.0", "255.0.0.0", ClaimVerdict::kReservedNetwork},
        {"127.77.0.1", "255.255.255.255", ClaimVerdict::kReservedNetwork},
        {"224.0.0.0", "255.0.0.0", ClaimVerdict::kReservedNetwork},
        {"239.255.255.255", "255.255.255.255", ClaimVerdict::kReservedNetwork},
        {"192.168.1.1", "255.255.255.255", ClaimVerdict::kServerAddress},   // the LAN's router
        {"192.168.1.0", "255.255.255.0", ClaimVerdict::kServerAddress},
        {"192.168.0.0", "255.255.0.0", ClaimVerdict::kServerAddress},
        {"10.0.0.1", "255.255.255.255", ClaimVerdict::kServerAddress},
        {"10.234.234.0", "255.255.255.0", ClaimVerdict::kServerAddress},
        {"10.0.0.0", "255.255.255.0", ClaimVerdict::kServerAddress},
        {"10.0.0.10", "255.255.255.254", ClaimVerdict::kPoolAddress},   // two of the pool
        {"10.0.0.11", "255.255.255.255", ClaimVerdict::kPoolAddress},
        {"10.0.0.12", "255.255.255.252", ClaimVerdict::kPoolAddress},
        {"10.0.0.8", "255.255.255.252", ClaimVerdict::kPoolAddress},
        {"100.64.0.0", "255.255.0.0", ClaimVerdict::kTunnelPeer},         // another client's carrier
        {"100.0.0.0", "255.0.0.0", ClaimVerdict::kTunnelPeer},
        {"100.64.7.9", "255.255.255.255", ClaimVerdict::kTunnelPeer},
        {"198.51.100.0", "255.255.255.0", ClaimVerdict::kTunnelPeer},     // the claimant's own
        {"198.51.100.20", "255.255.255.255", ClaimVerdict::kTunnelPeer},
        {"100.65.0.0", "255.255.0.0", ClaimVerdict::kAccepted},
        {"198.51.100.21", "255.255.255.255", ClaimVerdict::kAccepted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpnserver::checkGatewayNetwork(ip(c.address), ip(c.mask), server, ip("10.0.0.10"), 3, peers), c.verdict)
            << c.address << "/" << c.mask;
    // An empty pool holds nothing; a pool reaching the top of the address space is no wrap.
    EXPECT_EQ(vpnserver::checkGatewayNetwork(ip("10.0.0.8"), ip("255.255.255.252"), server, ip("10.0.0.10"), 0, peers),
              ClaimVerdict::kAccepted);
    EXPECT_EQ(vpnserver::checkGatewayNetwork(ip("11.0.0.0"), ip("255.0.0.0"), server, ip("223.255.255.250"), 100, peers),
              ClaimVerdict::kAccepted);
    for (ClaimVerdict v : {ClaimVerdict::kBadMask, ClaimVerdict::kReservedNetwork, ClaimVerdict::kServerAddress,
                           ClaimVerdict::kPoolAddress, ClaimVerdict::kTunnelPeer, ClaimVerdict::kTaken,
                           ClaimVerdict::kUnknownAddresses})
        EXPECT_NE(std::string(vpnserver::claimRefusalReason(v)), "");
}

// Another user's overlapping claim refuses; the same user's are to be replaced; what a
// holder lent goes back to its pools when it is removed.
TEST(GatewayClaims, ClaimsOfTunnels) {
    TunnelClaims claims;
    std::vector<uint64_t> replaced;
    std::vector<uint64_t> told;
    auto replace = [&](const TunnelClaims::Claim& c) { told.push_back(c.id); };
    EXPECT_EQ(claims.addUnlessOverlapping(claim(1, "joana", "192.168.50.0", "255.255.255.0"), replace, replaced),
              TunnelClaims::AddResult::kAdded);
    EXPECT_EQ(claims.addUnlessOverlapping(claim(2, "pedro", "192.168.50.128", "255.255.255.128"), replace, replaced),
              TunnelClaims::AddResult::kTaken);
    EXPECT_EQ(claims.addUnlessOverlapping(claim(3, "pedro", "192.168.0.0", "255.255.0.0"), replace, replaced),
              TunnelClaims::AddResult::kTaken);
    EXPECT_EQ(claims.addUnlessOverlapping(claim(4, "pedro", "192.168.51.0", "255.255.255.0"), replace, replaced),
              TunnelClaims::AddResult::kAdded);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(claims.addUnlessOverlapping(claim(5, "joana", "192.168.50.0", "255.255.255.0"), replace, replaced),
              TunnelClaims::AddResult::kReplacing);
    EXPECT_EQ(told, std::vector<uint64_t>{1});
    EXPECT_EQ(replaced, std::vector<uint64_t>{1});
    EXPECT_FALSE(claims.waitGone(replaced, 0));
    EXPECT_EQ(claims.size(), 2u);
    claims.remove(1);
    EXPECT_TRUE(claims.waitGone(replaced, 0));
    EXPECT_EQ(claims.addUnlessOverlapping(claim(5, "joana", "192.168.50.0", "255.255.255.0"), replace, replaced),
              TunnelClaims::AddResult::kAdded);

    auto pool = std::make_shared<AddressPool>(ip("10.0.0.10"), 3);
    ASSERT_TRUE(pool->reserve(ip("10.0.0.11")));
    TunnelClaims::Claim lent = claim(6, "maria", "10.0.0.11", "255.255.255.255");
    lent.pools.push_back(pool);
    claims.add(lent);
    EXPECT_EQ(claims.addUnlessOverlapping(claim(7, "pedro", "10.0.0.8", "255.255.255.248"), replace, replaced),
              TunnelClaims::AddResult::kTaken);
    claims.remove(6);
    EXPECT_FALSE(pool->isLent(ip("10.0.0.11")));
    EXPECT_EQ(claims.size(), 2u);
}
