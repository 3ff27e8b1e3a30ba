#include "vpn/server/GatewayClaims.h"

#include <algorithm>
#include <chrono>

#include "vpn/server/AddressPool.h"
#include "vpn/tunnel/RemoteNetwork.h"

namespace vpnserver {

namespace {

uint32_t hostOrder(uint32_t network) {
    return (network & 0xFFu) << 24 | (network & 0xFF00u) << 8 | (network >> 8 & 0xFF00u) | network >> 24;
}

}  // namespace

const char* claimRefusalReason(ClaimVerdict verdict) {
    switch (verdict) {
    case ClaimVerdict::kAccepted:
        return "";
    case ClaimVerdict::kBadMask:
        return "A máscara de rede do gateway é inválida.";
    case ClaimVerdict::kReservedNetwork:
        return "A rede do gateway é reservada.";
    case ClaimVerdict::kServerAddress:
        return "A rede do gateway contém um endereço deste servidor.";
    case ClaimVerdict::kPoolAddress:
        return "A rede do gateway contém endereços do servidor para clientes.";
    case ClaimVerdict::kTunnelPeer:
        return "A rede do gateway contém o endereço remoto de uma conexão VPN ativa.";
    case ClaimVerdict::kTaken:
        return "A rede do gateway já está em uso por outra conexão.";
    case ClaimVerdict::kUnknownAddresses:
        return "Os endereços deste servidor não puderam ser lidos.";
    }
    return "";
}

bool networksOverlap(uint32_t a, uint32_t maskA, uint32_t b, uint32_t maskB) {
    const uint32_t m = maskA & maskB;
    return (a & m) == (b & m);
}

ClaimVerdict checkGatewayNetwork(uint32_t address, uint32_t mask, const std::vector<uint32_t>& serverAddresses,
                                 uint32_t poolStart, int32_t poolCount, const std::vector<uint32_t>& tunnelPeers) {
    if (tunnel::maskPrefixLength(mask) < 8) return ClaimVerdict::kBadMask;
    const uint32_t network = address & mask;
    const uint8_t first = static_cast<uint8_t>(network);
    if (network == 0 || first == 0 || first == 127 || (first & 0xF0) == 224) return ClaimVerdict::kReservedNetwork;
    for (uint32_t own : serverAddresses)
        if (own != 0 && (own & mask) == network) return ClaimVerdict::kServerAddress;
    if (poolCount > 0) {
        // Both ranges in host order: the network [low, high] against the pool's addresses.
        const uint64_t low = hostOrder(network), high = low | uint64_t(~hostOrder(mask));
        const uint64_t first = hostOrder(poolStart), last = first + uint64_t(poolCount) - 1;
        if (low <= last && first <= high) return ClaimVerdict::kPoolAddress;
    }
    for (uint32_t peer : tunnelPeers)
        if (peer != 0 && (peer & mask) == network) return ClaimVerdict::kTunnelPeer;
    return ClaimVerdict::kAccepted;
}

void TunnelClaims::add(Claim claim) {
    std::lock_guard<std::mutex> hold(lock_);
    claims_.push_back(std::move(claim));
}

void TunnelClaims::remove(uint64_t id) {
    std::vector<Claim> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto split = std::stable_partition(claims_.begin(), claims_.end(), [&](const Claim& c) { return c.id != id; });
        gone.assign(std::make_move_iterator(split), std::make_move_iterator(claims_.end()));
        claims_.erase(split, claims_.end());
    }
    for (Claim& c : gone)
        for (auto& pool : c.pools) pool->release(c.address);
    removed_.notify_all();
}

TunnelClaims::AddResult TunnelClaims::addUnlessOverlapping(Claim claim,
                                                           const std::function<void(const Claim&)>& replace,
                                                           std::vector<uint64_t>& replaced) {
    std::lock_guard<std::mutex> hold(lock_);
    replaced.clear();
    for (const Claim& c : claims_) {
        if (c.id == claim.id || !networksOverlap(c.address, c.mask, claim.address, claim.mask)) continue;
        if (c.user != claim.user) return AddResult::kTaken;
        replaced.push_back(c.id);
    }
    if (replaced.empty()) {
        claims_.push_back(std::move(claim));
        return AddResult::kAdded;
    }
    for (const Claim& c : claims_)
        if (std::find(replaced.begin(), replaced.end(), c.id) != replaced.end()) replace(c);
    return AddResult::kReplacing;
}

bool TunnelClaims::waitGone(const std::vector<uint64_t>& ids, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return removed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Claim& c : claims_)
            if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) return false;
        return true;
    });
}

size_t TunnelClaims::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return claims_.size();
}

}  // namespace vpnserver
