// The steps of the service body whose modules are not in the program yet. Each is called
// at its place in the start-up or shutdown order (ServiceBody.cpp) and does nothing until
// its module fills it in. Steps whose modules are present (crash filter, process
// tracking, socket layer, event queues, logging, timers) are called directly.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// --- start-up ---
// Loads the network configuration ("NETWORK") from the configuration root.
void loadNetworkConfig();
// Sets up the session table.
void setupSessionTable();
// Makes the value the per-IP connection limit.
void setConnectionLimitPerIp(uint32_t limit);
// Loads the user base from the product root.
void loadUserBase();
// Creates the single-instance services of the factory table (SNMP, MANAGER) and sends
// each "RESTORE_CONFIG".
void createSingleInstanceServices();
// Rebuilds one service instance from its key below the configuration root; keyPath is the
// key's absolute path (kCfgRoot + "\\" + name).
void rebuildServiceInstance(const RcString& name, const RcString& keyPath);
// Sets the PORT of the parameters of the instance "MANAGER".
void setManagerPort(int port);
// Starts the services.
void startServices();

// --- orderly shutdown ---
// Shuts down every service instance.
void shutdownAllServices();
// Shuts down the user base.
void shutdownUserBase();
// Tears down the session table.
void teardownSessionTable();
// Releases the network configuration.
void releaseNetworkConfig();
