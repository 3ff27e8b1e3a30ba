#include "standins/nettables/win/FakeNetworkReads.h"

#include <algorithm>
#include <cstring>

#include "core/codec/DottedAddress.h"

namespace {

uint32_t toHost(uint32_t a) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

std::string dotted(uint32_t a) {
    char text[16];
    formatDottedAddress(a, text);
    return text;
}

std::string network(uint32_t address, uint32_t mask) { return dotted(address) + "/" + dotted(mask); }

constexpr unsigned long kInvalidParameter = 87;
constexpr unsigned long kNotFound = 1168;
constexpr unsigned long kAlreadyExists = 5010;
constexpr int kTooManySockets = 10024;

}  // namespace

bool FakeNetworkReads::addressTable(std::vector<AddressRow>& rows, bool sorted) {
    ++addressTableReads;
    std::lock_guard<std::mutex> g(lock_);
    rows.clear();
    if (failAddressTable) return false;
    rows = addresses_;
    if (sorted)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const AddressRow& a, const AddressRow& b) { return toHost(a.address) < toHost(b.address); });
    return true;
}

bool FakeNetworkReads::forwardTable(std::vector<ForwardRow>& rows) {
    std::lock_guard<std::mutex> g(lock_);
    rows.clear();
    if (failForwardTable) return false;
    rows = routes_;
    return true;
}

unsigned long FakeNetworkReads::bestRoute(uint32_t destination, ForwardRow& row) {
    ++bestRouteCalls;
    std::lock_guard<std::mutex> g(lock_);
    const ForwardRow* best = nullptr;
    for (const ForwardRow& r : routes_) {
        if ((destination & r.mask) != (r.destination & r.mask)) continue;
        if (!best || toHost(r.mask) > toHost(best->mask) || (r.mask == best->mask && r.metric < best->metric))
            best = &r;
    }
    if (!best) return kNoRoute;
    row = *best;
    return 0;
}

bool FakeNetworkReads::neighbourTable(std::vector<NeighbourRow>& rows) {
    std::lock_guard<std::mutex> g(lock_);
    rows.clear();
    if (failNeighbourTable) return false;
    rows = neighbours_;
    return true;
}

unsigned long FakeNetworkReads::sendArp(uint32_t address, uint8_t* physical, uint32_t* length) {
    ++arpRequests;
    std::lock_guard<std::mutex> g(lock_);
    auto it = arpAnswers_.find(address);
    if (it == arpAnswers_.end()) return kNotSupported;
    const uint32_t n = std::min<uint32_t>(*length, uint32_t(it->second.size()));
    std::memcpy(physical, it->second.data(), n);
    *length = n;
    return 0;
}

bool FakeNetworkReads::interfaceTable(std::vector<AdapterRow>& rows) {
    std::lock_guard<std::mutex> g(lock_);
    rows.clear();
    if (failInterfaceTable) return false;
    rows = adapters_;
    return true;
}

bool FakeNetworkReads::interfaceEntry(uint32_t index, InterfaceEntryRow& row) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(index);
    if (it == entries_.end()) return false;
    row = it->second;
    return true;
}

bool FakeNetworkReads::ipInterfaceMtu(uint32_t index, uint32_t& mtu) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = ipInterfaceMtus_.find(index);
    if (it == ipInterfaceMtus_.end()) return false;
    mtu = it->second;
    return true;
}

bool FakeNetworkReads::rasConnections(std::vector<RasConnectionRow>& rows) {
    std::lock_guard<std::mutex> g(lock_);
    rows.clear();
    if (failRas) return false;
    rows = ras_;
    return true;
}

bool FakeNetworkReads::rasProjectedAddress(const RasConnectionRow& connection, std::string& address) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = projections_.find(connection.handle);
    if (it == projections_.end()) return false;
    address = it->second;
    return true;
}

void FakeNetworkReads::addAddress(uint32_t address, uint32_t mask, uint32_t index) {
    std::lock_guard<std::mutex> g(lock_);
    addresses_.push_back({address, mask, index});
}

bool FakeNetworkReads::removeAddress(uint32_t address) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](const AddressRow& r) { return r.address == address; });
    if (it == addresses_.end()) return false;
    addresses_.erase(it);
    return true;
}

void FakeNetworkReads::addRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t index, uint32_t metric) {
    std::lock_guard<std::mutex> g(lock_);
    ForwardRow r;
    r.destination = destination;
    r.mask = mask;
    r.nextHop = nextHop;
    r.index = index;
    r.metric = metric;
    routes_.push_back(r);
}

bool FakeNetworkReads::removeRoute(uint32_t destination, uint32_t mask) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(routes_.begin(), routes_.end(),
                           [&](const ForwardRow& r) { return r.destination == destination && r.mask == mask; });
    if (it == routes_.end()) return false;
    routes_.erase(it);
    return true;
}

void FakeNetworkReads::addNeighbour(uint32_t address, uint32_t index, const uint8_t* physical, uint32_t length) {
    std::lock_guard<std::mutex> g(lock_);
    NeighbourRow r;
    r.address = address;
    r.index = index;
    r.physicalLength = length;
    std::memcpy(r.physical, physical, std::min<size_t>(length, sizeof r.physical));
    neighbours_.push_back(r);
}

void FakeNetworkReads::setArpAnswer(uint32_t address, const uint8_t physical[6]) {
    std::lock_guard<std::mutex> g(lock_);
    arpAnswers_[address].assign(physical, physical + 6);
}

void FakeNetworkReads::addAdapter(uint32_t index, const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    adapters_.push_back({index, name});
}

void FakeNetworkReads::setInterfaceEntry(uint32_t index, const InterfaceEntryRow& row) {
    std::lock_guard<std::mutex> g(lock_);
    entries_[index] = row;
}

void FakeNetworkReads::setIpInterfaceMtu(uint32_t index, uint32_t mtu) {
    std::lock_guard<std::mutex> g(lock_);
    ipInterfaceMtus_[index] = mtu;
}

void FakeNetworkReads::addRasConnection(const RasConnectionRow& row) {
    std::lock_guard<std::mutex> g(lock_);
    ras_.push_back(row);
}

void FakeNetworkReads::setRasProjection(uint64_t handle, const std::string& address) {
    std::lock_guard<std::mutex> g(lock_);
    projections_[handle] = address;
}

unsigned long FakeNetworkReads::addIpAddress(uint32_t address, uint32_t mask, uint32_t index, unsigned long* context) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string line = "address add " + network(address, mask) + " on " + std::to_string(index);
    if (const unsigned long error = addIpAddressError.load()) {
        note(line + " refused");
        return error;
    }
    note(line);
    const AddressRow row{address, mask, index};
    addresses_.push_back(row);
    *context = nextContext_++;
    added_[*context] = row;
    return 0;
}

unsigned long FakeNetworkReads::deleteIpAddress(unsigned long context) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = added_.find(context);
    if (it == added_.end()) {
        note("address delete context " + std::to_string(context) + " refused");
        return kInvalidParameter;
    }
    const AddressRow row = it->second;
    added_.erase(it);
    note("address delete " + dotted(row.address));
    auto at = std::find_if(addresses_.begin(), addresses_.end(), [&](const AddressRow& r) {
        return r.address == row.address && r.index == row.index;
    });
    if (at != addresses_.end()) addresses_.erase(at);
    return 0;
}

unsigned long FakeNetworkReads::createProxyArpEntry(uint32_t network_, uint32_t mask, uint32_t index) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string line = "proxyarp add " + network(network_, mask) + " on " + std::to_string(index);
    const bool known = std::any_of(proxyArps_.begin(), proxyArps_.end(), [&](const ProxyArpEntry& e) {
        return e.network == network_ && e.mask == mask && e.index == index;
    });
    const unsigned long error = known ? kAlreadyExists : proxyArpError.load();
    if (error != 0) {
        note(line + " refused");
        return error;
    }
    note(line);
    proxyArps_.push_back({network_, mask, index});
    return 0;
}

unsigned long FakeNetworkReads::deleteProxyArpEntry(uint32_t network_, uint32_t mask, uint32_t index) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string line = "proxyarp delete " + network(network_, mask) + " on " + std::to_string(index);
    auto it = std::find_if(proxyArps_.begin(), proxyArps_.end(), [&](const ProxyArpEntry& e) {
        return e.network == network_ && e.mask == mask && e.index == index;
    });
    if (it == proxyArps_.end()) {
        note(line + " refused");
        return kNotFound;
    }
    note(line);
    proxyArps_.erase(it);
    return 0;
}

NetworkReads::BindResult FakeNetworkReads::bindUdp(uint32_t address, int* error) {
    ++udpBinds;
    if (failUdpSocket) {
        *error = kTooManySockets;
        return BindResult::NoSocket;
    }
    if (address == unbindableAddress.load()) return BindResult::Refused;
    std::lock_guard<std::mutex> g(lock_);
    const bool present = std::any_of(addresses_.begin(), addresses_.end(),
                                     [&](const AddressRow& r) { return r.address == address; });
    return present ? BindResult::Bound : BindResult::Refused;
}

std::vector<FakeNetworkReads::ProxyArpEntry> FakeNetworkReads::proxyArpEntries() const {
    std::lock_guard<std::mutex> g(lock_);
    return proxyArps_;
}

std::vector<std::string> FakeNetworkReads::changes() const {
    std::lock_guard<std::mutex> g(lock_);
    return changes_;
}
