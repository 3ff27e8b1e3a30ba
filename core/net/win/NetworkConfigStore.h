// The network configuration of the service: loaded from the registry at start-up (the
// key "NETWORK" below the configuration root), saved back and announced to the
// observers on every change, the temporary blocks of misbehaving addresses with their
// expiry, the NETWORK commands of the management protocol, the list of local addresses
// and the TCP connect routine of the VPN client.
//
// Every change works on a snapshot (NetworkConfig.h) under the command lock, held over
// the whole edit: snapshot, change, save, announce.
#pragma once

#include <cstdint>

#include "core/net/NetworkConfig.h"
#include "core/text/RcString.h"

class CV_IPv4Socket;
class ParamSerializer;

// Start-up: a default configuration, the system-monitor event queues, the stored record
// (NET_LIST sorted), the connection log, the save of the record as loaded, the line
// readers' ENABLE_CID reader and the periodic removal of blocks that ran out.
void loadNetworkConfig();
// Restart path: closes the connection log, drops the configuration, removes the reader
// and the timer.
void closeNetworkConfig();

// Clears ENABLE_LOG unless the scheduler holds a network command, stores the record
// (when persist) through a staged write, installs it as current and tells the observers
// under the command lock. False when persist was asked and the record could not be
// stored (it is installed and announced all the same).
[[nodiscard]] bool saveNetworkParams(NetworkParams* params, bool persist);

// Blocks an address (CONTROL 0 entry named "IP NEGADO <date>-<time>-<n>") for `duration`
// seconds (0: no end); an entry of the same address and mask is replaced. Nothing is
// done for 0.0.0.0 and 127.0.0.1.
void addDeniedIp(const char* creator, const char* comment, uint32_t address, uint32_t mask, uint32_t duration);
// Removes the blocks whose expiry has passed (saved when there were any); the number
// removed.
int removeExpiredBlocks();

// The NETWORK commands (words compared exactly); false with the error text.
bool handleNetworkCommand(const char* command, ParamSerializer* serializer, RcString& errorText);

// The system's IPv4 addresses as NET_ADDRESS entries "Rede <n>" (0.0.0.0, 127.0.0.1 and
// the adapter address 10.234.234.1 left out): CONTROL 0 for the address of the default
// route's interface, 2 for the others. False when the table cannot be read.
bool listLocalAddresses(ParamList<NetworkAddress>& list);

// True when a value name of the scheduler key begins with "N:" (each name is echoed on
// standard output).
bool schedulerHasNetworkCommand();

// A connected stream socket to the host (name or dotted address) or address (network
// order) and port, with the flags word; null on any failure.
CV_IPv4Socket* connectToHost(const char* host, uint16_t port, uint32_t flags);
CV_IPv4Socket* connectToAddress(uint32_t address, uint16_t port, uint32_t flags);
