// The host's network adapters as the VPN engine sees them: the adapter table, the
// connection name that the user sees for an adapter, its MTU, the active dial-up
// connections, and a filled NetworkInterfaceList. Reads go through the process's
// NetworkReads (core/net/win/NetworkReads.h); names and MTUs also come from the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/net/win/NetworkReads.h"
#include "core/text/RcString.h"

struct NetworkInterfaceList;

// The interface-information table; null when it cannot be read.
std::unique_ptr<std::vector<AdapterRow>> getInterfaceTable();

// The active dial-up connections; empty on any error.
std::vector<RasConnectionRow> getRasConnections();

// The connection name ("Name" below the adapter's Connection key) of an adapter GUID in
// braces; empty when the GUID is empty or not a key name, or the key or value is missing.
RcString connectionName(const char* guid);

// The connection name of the adapter with the interface index, from `table` (read here
// when none is given); empty when no adapter has the index.
RcString connectionNameOfIndex(uint32_t index, const std::vector<AdapterRow>* table = nullptr);

// The interface's MTU: the newer interface entry (above version code 10), else the
// registry value of the adapter GUID (when given), else the entry's (when read), else 1500.
int32_t getInterfaceMtu(uint32_t index, const InterfaceEntryRow* entry, const char* guid);

// Appends one NetworkInterface per adapter, in table order. False (nothing added) when the
// adapter table or the address table cannot be read.
bool fillInterfaceList(NetworkInterfaceList& list);
