// FakeNetworkReads: a NetworkReads over tables that a test (or a simulated run) fills and
// changes. Reads answer from the tables as they stand, so that a change made through the
// fake shows in every later read: the best route is the longest-prefix match of the route
// table (fewest metric, then first, among equal masks), 1232 when no route matches, as the
// system answers. The changes of the door act on the tables too: an added address joins
// the address table on its interface until it is deleted, proxy-ARP entries are kept, and
// a UDP bind succeeds only on an address of the table. Every change is also written down
// as a line of text, unless that is switched off (a long simulated run). Safe to use from
// several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/win/NetworkReads.h"

class FakeNetworkReads : public NetworkReads {
public:
    static constexpr unsigned long kNoRoute = 1232;        // ERROR_HOST_UNREACHABLE
    static constexpr unsigned long kNotSupported = 50;     // ERROR_NOT_SUPPORTED

    // NetworkReads.
    bool ipHelperPresent() override { return present.load(); }
    bool addressTable(std::vector<AddressRow>& rows, bool sorted) override;
    bool forwardTable(std::vector<ForwardRow>& rows) override;
    unsigned long bestRoute(uint32_t destination, ForwardRow& row) override;
    bool neighbourTable(std::vector<NeighbourRow>& rows) override;
    unsigned long sendArp(uint32_t address, uint8_t* physical, uint32_t* length) override;
    bool interfaceTable(std::vector<AdapterRow>& rows) override;
    bool interfaceEntry(uint32_t index, InterfaceEntryRow& row) override;
    bool ipInterfaceMtu(uint32_t index, uint32_t& mtu) override;
    bool rasConnections(std::vector<RasConnectionRow>& rows) override;
    bool rasProjectedAddress(const RasConnectionRow& connection, std::string& address) override;
    unsigned long addIpAddress(uint32_t address, uint32_t mask, uint32_t index, unsigned long* context) override;
    unsigned long deleteIpAddress(unsigned long context) override;
    unsigned long createProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) override;
    unsigned long deleteProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) override;
    BindResult bindUdp(uint32_t address, int* error) override;

    struct ProxyArpEntry {
        uint32_t network;
        uint32_t mask;
        uint32_t index;
    };
    std::vector<ProxyArpEntry> proxyArpEntries() const;
    // The changes so far, in order: "address add 10.99.0.10/255.255.255.255 on 9",
    // "address delete 10.99.0.10", "proxyarp add 192.168.1.0/255.255.255.128 on 4",
    // "proxyarp delete 192.168.1.0/255.255.255.128 on 4"; refused ones end in " refused".
    std::vector<std::string> changes() const;

    // The tables (addresses in network order).
    void addAddress(uint32_t address, uint32_t mask, uint32_t index);
    bool removeAddress(uint32_t address);
    void addRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t index, uint32_t metric = 0);
    bool removeRoute(uint32_t destination, uint32_t mask);
    void addNeighbour(uint32_t address, uint32_t index, const uint8_t* physical, uint32_t length);
    // What an ARP request for the address answers (6 bytes); without one it fails with 50.
    void setArpAnswer(uint32_t address, const uint8_t physical[6]);
    void addAdapter(uint32_t index, const std::string& name);
    void setInterfaceEntry(uint32_t index, const InterfaceEntryRow& row);
    void setIpInterfaceMtu(uint32_t index, uint32_t mtu);
    void addRasConnection(const RasConnectionRow& row);
    void setRasProjection(uint64_t handle, const std::string& address);

    // Switches and counters.
    std::atomic<bool> present{true};
    std::atomic<bool> failAddressTable{false};
    std::atomic<bool> failForwardTable{false};
    std::atomic<bool> failNeighbourTable{false};
    std::atomic<bool> failInterfaceTable{false};
    std::atomic<bool> failRas{false};
    std::atomic<int> addressTableReads{0};
    std::atomic<int> bestRouteCalls{0};
    std::atomic<int> arpRequests{0};
    // Answers of the changes: 0 lets them through, else the system error they fail with.
    std::atomic<unsigned long> addIpAddressError{0};
    std::atomic<unsigned long> proxyArpError{0};
    std::atomic<bool> failUdpSocket{false};   // bindUdp: NoSocket with 10024
    std::atomic<uint32_t> unbindableAddress{0};  // bindUdp refuses it even when in the table
    std::atomic<int> udpBinds{0};
    // Off: changes() stays as it is from now on.
    std::atomic<bool> keepChanges{true};

private:
    void note(std::string line) {
        if (keepChanges) changes_.push_back(std::move(line));
    }

    mutable std::mutex lock_;   // guards every table below
    std::vector<AddressRow> addresses_;
    std::vector<ForwardRow> routes_;
    std::vector<NeighbourRow> neighbours_;
    std::map<uint32_t, std::vector<uint8_t>> arpAnswers_;
    std::vector<AdapterRow> adapters_;
    std::map<uint32_t, InterfaceEntryRow> entries_;
    std::map<uint32_t, uint32_t> ipInterfaceMtus_;
    std::vector<RasConnectionRow> ras_;
    std::map<uint64_t, std::string> projections_;
    std::map<unsigned long, AddressRow> added_;   // by context
    unsigned long nextContext_ = 1;
    std::vector<ProxyArpEntry> proxyArps_;
    std::vector<std::string> changes_;
};

// Puts a NetworkReads in place for a scope and the previous one back after it.
class ScopedNetworkReads {
public:
    explicit ScopedNetworkReads(NetworkReads& reads) : previous_(setNetworkReads(&reads)) {}
    ~ScopedNetworkReads() { setNetworkReads(previous_); }
    ScopedNetworkReads(const ScopedNetworkReads&) = delete;
    ScopedNetworkReads& operator=(const ScopedNetworkReads&) = delete;

private:
    NetworkReads* previous_;
};
