#include "vpn/server/AddressPool.h"

#include <cstring>

namespace {

uint32_t toHost(uint32_t network) {
    uint8_t b[4];
    std::memcpy(b, &network, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint32_t toNetwork(uint32_t host) {
    const uint8_t b[4] = {uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
    uint32_t network;
    std::memcpy(&network, b, 4);
    return network;
}

}  // namespace

void AddressPool::initialise(uint32_t start, int32_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    start_ = toHost(start);
    lent_.clear();
    if (count < 1) {
        count_ = 0;
        return;
    }
    const uint64_t room = uint64_t(0xFFFFFFFFu) - start_ + 1;   // addresses from start to the top
    count_ = uint32_t(uint64_t(count) < room ? uint64_t(count) : room);
    if (start_ == 0) lent_.insert(0);   // 0.0.0.0 means "any address": never lent
}

uint32_t AddressPool::first() const {
    std::lock_guard<std::mutex> hold(lock_);
    return toNetwork(start_);
}

bool AddressPool::offsetOf(uint32_t address, uint32_t& offset) const {
    const uint32_t host = toHost(address);
    if (host < start_) return false;
    offset = host - start_;
    return offset < count_;
}

uint32_t AddressPool::allocate() {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t offset = 0;
    for (uint32_t taken : lent_) {
        if (taken != offset) break;   // the set is ordered: the first gap is the lowest free
        ++offset;
    }
    if (offset >= count_) return 0;
    lent_.insert(offset);
    return toNetwork(start_ + offset);
}

bool AddressPool::reserve(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t offset = 0;
    if (!offsetOf(address, offset)) return false;
    return lent_.insert(offset).second;
}

bool AddressPool::release(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t offset = 0;
    if (address == 0 || !offsetOf(address, offset)) return false;
    return lent_.erase(offset) != 0;
}

bool AddressPool::isLent(uint32_t address) const {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t offset = 0;
    return address != 0 && offsetOf(address, offset) && lent_.count(offset) != 0;
}

uint32_t AddressPool::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

uint32_t AddressPool::lentCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return uint32_t(lent_.size()) - (start_ == 0 && count_ != 0 ? 1u : 0u);
}
