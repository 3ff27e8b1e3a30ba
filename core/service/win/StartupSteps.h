// The steps of the service body whose modules are not in the program yet. Each is called
// at its place in the start-up or shutdown order (ServiceBody.cpp) and does nothing until
// its module fills it in. Steps whose modules are present (crash filter, process
// tracking, socket layer, event queues, logging, network configuration, session table,
// per-address connection limit, timers, service instances) are called directly.
#pragma once

#include <cstdint>

// --- start-up ---
// Loads the user base from the product root.
void loadUserBase();
// Sets the PORT of the parameters of the instance "MANAGER" (its TCP parameters), through
// the step the management service installs (setManagerPortStep); nothing until then.
void setManagerPort(int port);
void setManagerPortStep(void (*step)(int port));

// The user base lives outside the core: the program installs its start-up and shutdown
// (registerServiceTypes); until then both steps do nothing.
void setUserBaseSteps(void (*load)(), void (*shutdown)());

// --- orderly shutdown ---
// Shuts down the user base.
void shutdownUserBase();
