// AddressPool: the addresses a VPN server lends to its clients, `count` addresses from
// `start`. Tunnel threads share one pool: every operation takes its lock. A pool lives as
// long as someone holds an address of it (the server makes a new one at each start and
// the tunnels that still hold addresses of the old one give them back there).
//
// Addresses travel in network order. The range never wraps: it ends at 255.255.255.255
// at the latest, and 0.0.0.0 ("any address" on the wire) is never lent.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

class AddressPool {
public:
    // An empty pool.
    AddressPool() = default;
    // `start` in network order; a count below 1 gives an empty pool.
    AddressPool(uint32_t start, int32_t count) { initialise(start, count); }
    AddressPool(const AddressPool&) = delete;
    AddressPool& operator=(const AddressPool&) = delete;

    // A new range with every address free.
    void initialise(uint32_t start, int32_t count);
    // The lowest free address, now lent; 0 when every address is lent (or the pool is
    // empty).
    uint32_t allocate();
    // Lends that address: false when it lies outside the range or is lent already.
    bool reserve(uint32_t address);
    // Gives a lent address back; anything else (outside the range, not lent) changes
    // nothing. True when the address was lent.
    bool release(uint32_t address);

    bool isLent(uint32_t address) const;
    // The first address of the range, in network order.
    uint32_t first() const;
    // Addresses in the range (after the cut at the top of the address space).
    uint32_t size() const;
    uint32_t lentCount() const;

private:
    // The address's place in the range; false outside it.
    bool offsetOf(uint32_t address, uint32_t& offset) const;

    mutable std::mutex lock_;   // guards everything below
    uint32_t start_ = 0;        // host order
    uint32_t count_ = 0;
    // Offsets lent (a set rather than a bitmap: a range of millions of addresses costs
    // nothing until they are lent).
    std::set<uint32_t> lent_;
};
