/*
 * Builds the host's interface list by joining the process's NetworkReads tables with names and
 * MTUs from the machine registry. fillInterfaceList walks the adapter table once and, for each
 * adapter, adds its interface entry, the MTU picked by getInterfaceMtu, every address row with the
 * same index, and a name from the adapter's Connection key, else from a matching dial-up
 * connection. Registry paths are built by openMachineKey only from GUID text that usableKeyName
 * accepts.
 */
#include "vpn/nethelper/win/InterfaceList.h"

#include <windows.h>

#include <cstring>

#include "core/codec/DottedAddress.h"
#include "core/registry/win/RegistryKey.h"
#include "core/sys/win/SystemHelpers.h"
#include "vpn/nethelper/InterfaceText.h"
#include "vpn/records/VpnRecords.h"

namespace {

const char* const kConnectionKey =
    "\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection";
const char* const kMtuKey = "\\SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters\\Interfaces\\%s";

// A GUID text that names one key: a separator would reach another key's values.
bool usableKeyName(const char* guid) { return guid && *guid && !std::strchr(guid, '\\'); }

// The pattern's one %s takes the GUID; a failed format gives false with the key left unopened.
bool openMachineKey(RegistryKey& key, const char* pattern, const char* guid) {
    RcString path;
    if (path.format(pattern, guid) < 0) return false;
    key.setRoot(HKEY_LOCAL_MACHINE);
    return key.open(path, false, false);
}

std::string dottedText(uint32_t address) {
    char text[16];
    formatDottedAddress(address, text);
    return text;
}

// The name of the dial-up connection that serves the interface: by its GUID, else by its
// projected address; empty when none does.
std::string dialUpName(const std::vector<RasConnectionRow>& connections, const std::string& guid,
                       const std::string& addressText) {
    NetworkReads& reads = networkReads();
    // Connections are tried in order and the first that matches by either test wins, so an address
    // match on an earlier connection beats a GUID match on a later one.
    for (const RasConnectionRow& c : connections) {
        if (c.guidText == guid) return c.entryName;
        std::string projected;
        if (reads.rasProjectedAddress(c, projected) && projected == addressText) return c.entryName;
    }
    return std::string();
}

}  // namespace

std::unique_ptr<std::vector<AdapterRow>> getInterfaceTable() {
    auto table = std::make_unique<std::vector<AdapterRow>>();
    if (!networkReads().interfaceTable(*table)) return nullptr;
    return table;
}

std::vector<RasConnectionRow> getRasConnections() {
    std::vector<RasConnectionRow> rows;
    // A failed read always yields an empty list, whatever the read left in rows.
    if (!networkReads().rasConnections(rows)) rows.clear();
    return rows;
}

RcString connectionName(const char* guid) {
    if (!usableKeyName(guid)) return RcString();
    RegistryKey key;
    if (!openMachineKey(key, kConnectionKey, guid)) return RcString();
    return key.readString("Name");
}

RcString connectionNameOfIndex(uint32_t index, const std::vector<AdapterRow>* table) {
    std::unique_ptr<std::vector<AdapterRow>> own;
    if (!table) {
        own = getInterfaceTable();
        if (!own) return RcString();
        table = own.get();
    }
    for (const AdapterRow& a : *table)
        if (a.index == index) return connectionName(adapterGuid(a.name).c_str());
    return RcString();
}

int32_t getInterfaceMtu(uint32_t index, const InterfaceEntryRow* entry, const char* guid) {
    int64_t fromIpInterface = 0, fromRegistry = 0;
    uint32_t mtu = 0;
    // The value passes through int32_t, so a reading above 2147483647 turns negative and, like 0,
    // lets the registry be tried.
    if (getWindowsVersion() > 10 && networkReads().ipInterfaceMtu(index, mtu)) fromIpInterface = int32_t(mtu);
    if (fromIpInterface <= 0 && usableKeyName(guid)) {
        RegistryKey key;
        // When the key cannot be opened fromRegistry stays 0, and chooseInterfaceMtu falls to the
        // entry's MTU, or 0 without an entry.
        if (openMachineKey(key, kMtuKey, guid)) fromRegistry = int32_t(key.readDword("MTU"));
    }
    return chooseInterfaceMtu(fromIpInterface, fromRegistry, entry ? int32_t(entry->mtu) : 0);
}

bool fillInterfaceList(NetworkInterfaceList& list) {
    NetworkReads& reads = networkReads();
    std::unique_ptr<std::vector<AdapterRow>> adapters = getInterfaceTable();
    // Both tables are read before the first item is added, so a false result leaves the list
    // untouched.
    if (!adapters) return false;
    std::vector<AddressRow> addresses;
    if (!reads.addressTable(addresses, false)) return false;
    const std::vector<RasConnectionRow> dialUp = getRasConnections();

    for (const AdapterRow& adapter : *adapters) {
        NetworkInterface* item = list.list.add();
        item->interfaceIndex = int32_t(adapter.index);
        const std::string guid = adapterGuid(adapter.name);
        item->uglyName = guid.c_str();
        std::string name = connectionName(guid.c_str()).c_str();

        InterfaceEntryRow entry;
        const bool haveEntry = reads.interfaceEntry(adapter.index, entry);
        if (haveEntry) {
            item->description = entry.description.c_str();
            item->mediaType = interfaceTypeText(long(entry.type)).c_str();
            // At most six bytes are copied: a longer hardware address is cut, and a shorter one
            // leaves the rest of mac as it was.
            const uint32_t length = entry.physicalLength < 6 ? entry.physicalLength : 6;
            std::memcpy(item->mac, entry.physical, length);
        }
        item->mtu = getInterfaceMtu(adapter.index, haveEntry ? &entry : nullptr, guid.empty() ? nullptr : guid.c_str());

        std::string lastAddress;
        for (const AddressRow& row : addresses) {
            if (row.index != adapter.index) continue;
            NetworkAndMask* ip = item->ips.add();
            ip->address = row.address;
            ip->mask = row.mask;
            // Only the adapter's last address in table order is kept as text, for the dial-up
            // match by projected address.
            lastAddress = dottedText(row.address);
        }
        // Dial-up connections are consulted only when the registry gave no name.
        if (name.empty() && !dialUp.empty()) name = dialUpName(dialUp, guid, lastAddress);
        item->prettyName = name.c_str();
    }
    return true;
}
