// NetworkReads: the one door through which the process reads the host's network state
// from the IP Helper and Remote Access interfaces - address, forward and neighbour
// tables, the best route, an ARP request, the adapter table, interface entries, the
// interface MTU and the dial-up connections - as plain rows, and through which it makes
// the few changes the network helper makes itself: an address on an adapter, proxy-ARP
// entries, and the check that an address can be bound. The system's implementation binds
// the IP Helper at run time; a test or a simulated run puts its own in place
// (standins/nettables has a table-backed one, whose changes show in its later reads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/net/RouteTables.h"

// One adapter of the interface-information table.
struct AdapterRow {
    uint32_t index = 0;
    std::string name;   // the adapter name (UTF-8), ending with the adapter's GUID in braces
};

// What the interface entry of an interface says.
struct InterfaceEntryRow {
    uint32_t type = 0;
    uint32_t mtu = 0;
    std::string description;      // the description bytes up to their declared length (or a NUL)
    uint32_t physicalLength = 0;  // as the entry declares it
    uint8_t physical[8] = {};
};

// One active dial-up connection.
struct RasConnectionRow {
    uint64_t handle = 0;
    std::string entryName;
    std::string guidText;   // the entry's GUID as text in braces (UTF-8)
};

class NetworkReads {
public:
    virtual ~NetworkReads() = default;

    // The IP Helper binding: GetIpAddrTable, GetBestRoute and GetBestInterface were found.
    virtual bool ipHelperPresent() = 0;
    // The address table (sorted by address when asked); false when it cannot be read.
    virtual bool addressTable(std::vector<AddressRow>& rows, bool sorted) = 0;
    // The forward table, unsorted; false when it cannot be read.
    virtual bool forwardTable(std::vector<ForwardRow>& rows) = 0;
    // The route that the system would use to reach `destination` (source 0): 0 and the
    // row, or the system error.
    virtual unsigned long bestRoute(uint32_t destination, ForwardRow& row) = 0;
    // The neighbour (ARP) cache; false when it cannot be read.
    virtual bool neighbourTable(std::vector<NeighbourRow>& rows) = 0;
    // An ARP request (source 0): 0 with up to *length bytes of hardware address, or the
    // system error. *length holds the room on entry, the answer's length on return.
    virtual unsigned long sendArp(uint32_t address, uint8_t* physical, uint32_t* length) = 0;

    // The interface-information table; false when the function is missing or fails.
    virtual bool interfaceTable(std::vector<AdapterRow>& rows) = 0;
    // The interface entry of an interface index; false when it cannot be read.
    virtual bool interfaceEntry(uint32_t index, InterfaceEntryRow& row) = 0;
    // The IPv4 MTU of the newer interface entry (GetIpInterfaceEntry, bound at run time);
    // false when the function is missing or fails.
    virtual bool ipInterfaceMtu(uint32_t index, uint32_t& mtu) = 0;
    // The active dial-up connections; false (and none) on an error other than none.
    virtual bool rasConnections(std::vector<RasConnectionRow>& rows) = 0;
    // The address of a connection's PPP IP projection as text; false when it cannot be read.
    virtual bool rasProjectedAddress(const RasConnectionRow& connection, std::string& address) = 0;

    // Changes (addresses in network order). Each gives 0 or the system error.
    // Adds the address to the interface (AddIPAddress); *context names it for deletion.
    virtual unsigned long addIpAddress(uint32_t address, uint32_t mask, uint32_t index, unsigned long* context) = 0;
    virtual unsigned long deleteIpAddress(unsigned long context) = 0;
    // Answers ARP requests for the network on the interface (CreateProxyArpEntry).
    virtual unsigned long createProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) = 0;
    virtual unsigned long deleteProxyArpEntry(uint32_t network, uint32_t mask, uint32_t index) = 0;

    // Whether a UDP socket (not inherited by children) binds to the address, port 0: the
    // test that an address is in place on this host.
    enum class BindResult { Bound, Refused, NoSocket };
    // NoSocket leaves the socket call's error in *error.
    virtual BindResult bindUdp(uint32_t address, int* error) = 0;
};

// The process's reads: the system's, unless replaced.
NetworkReads& networkReads();
// Puts `reads` in place of the system's (null: the system's again) and returns what was
// in place. For tests and simulated runs: set it before the threads that read start.
NetworkReads* setNetworkReads(NetworkReads* reads);
// The system's implementation.
NetworkReads& systemNetworkReads();
