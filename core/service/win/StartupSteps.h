// The steps of the service body whose modules are not in the program yet. Each is called
// at its place in the start-up or shutdown order (ServiceBody.cpp) and does nothing until
// its module fills it in. Steps whose modules are present (crash filter, process
// tracking, socket layer, event queues, logging, timers, service instances) are called
// directly.
#pragma once

#include <cstdint>

// --- start-up ---
// Loads the network configuration ("NETWORK") from the configuration root.
void loadNetworkConfig();
// Sets up the session table.
void setupSessionTable();
// Makes the value the per-IP connection limit.
void setConnectionLimitPerIp(uint32_t limit);
// Loads the user base from the product root.
void loadUserBase();
// Sets the PORT of the parameters of the instance "MANAGER" (its TCP parameters).
void setManagerPort(int port);

// --- orderly shutdown ---
// Shuts down the user base.
void shutdownUserBase();
// Tears down the session table.
void teardownSessionTable();
// Releases the network configuration.
void releaseNetworkConfig();
