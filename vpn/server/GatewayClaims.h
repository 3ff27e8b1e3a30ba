// What a VPN server lets a gateway client claim as its own network, and the networks the
// server's tunnels hold. A gateway's network is routed on the server, so it must not take
// over the server's own traffic: a claim needs a contiguous mask of /8 or longer, a
// network outside 0/8, loopback and multicast, and must contain none of the server's own
// addresses, none of its routes' gateways, no address of its pool, no address from which a
// live VPN tunnel of the process comes (the claimant's own included: the replies to it
// would go into the gateway's tunnel) and nothing another tunnel holds. A network inside
// the server's local subnet is allowed (the server answers ARP for it there).
//
// Addresses and masks in network order (first octet in the lowest byte).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AddressPool;

namespace vpnserver {

enum class ClaimVerdict {
    kAccepted,
    kBadMask,           // not contiguous, or broader than /8
    kReservedNetwork,   // 0/8, loopback, multicast, or network & mask of 0
    kServerAddress,     // contains an address of the server or a gateway of its routes
    kPoolAddress,       // contains an address of the pool
    kTunnelPeer,        // contains the peer address of a live VPN tunnel of the process
    kTaken,             // overlaps what another tunnel holds
    kUnknownAddresses,  // the server's own addresses could not be read
};

// The reason shown to the client after "Configuração inválida: ".
const char* claimRefusalReason(ClaimVerdict verdict);

// Whether the two networks share an address (compared on the shorter mask).
bool networksOverlap(uint32_t a, uint32_t maskA, uint32_t b, uint32_t maskB);

// The rules that need nothing but the server's addresses, its pool range (`poolStart`
// and `poolCount` as the pool's parameters give them) and the peer addresses of the
// process's live tunnels.
ClaimVerdict checkGatewayNetwork(uint32_t address, uint32_t mask, const std::vector<uint32_t>& serverAddresses,
                                 uint32_t poolStart, int32_t poolCount, const std::vector<uint32_t>& tunnelPeers);

// The networks (a gateway's) and addresses (a lent one, mask 255.255.255.255) that the
// tunnels of one server hold, each under the id of the handler that holds it. Shared by
// the tunnel threads: every operation takes its lock.
class TunnelClaims {
public:
    struct Claim {
        uint64_t id = 0;
        std::string user;
        uint32_t address = 0;
        uint32_t mask = 0;
        void* tunnel = nullptr;   // the holder's tunnel, for the server to stop it
        // A lent address: the pools that count it as lent, given back when it goes.
        std::vector<std::shared_ptr<AddressPool>> pools;
    };

    void add(Claim claim);
    // Takes the holder's claims out and gives their lent addresses back to their pools.
    void remove(uint64_t id);
    // Adds the claim unless it overlaps another holder's: one of another user refuses it
    // (kTaken); ones of the same user are to be replaced, so `replace` is called on each
    // (under the lock: it must not call back here), their ids go to `replaced`, and the
    // claim is not added (kReplacing: wait for them to go, then try again).
    enum class AddResult { kAdded, kTaken, kReplacing };
    AddResult addUnlessOverlapping(Claim claim, const std::function<void(const Claim&)>& replace,
                                   std::vector<uint64_t>& replaced);
    // Waits until none of the ids holds a claim; false at the bound.
    bool waitGone(const std::vector<uint64_t>& ids, int timeoutMs);
    // Calls `visit` on every claim under the lock (it must not call back here).
    template <typename Visit>
    void forEach(Visit visit) {
        std::lock_guard<std::mutex> hold(lock_);
        for (Claim& c : claims_) visit(c);
    }
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::condition_variable removed_;
    std::vector<Claim> claims_;
};

}  // namespace vpnserver
