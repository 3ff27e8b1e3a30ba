// The steps of the service body that belong to other parts of the server. Each is called
// at its place in the start-up or shutdown order (ServiceBody.cpp); a step whose module is
// not in place yet does nothing.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// --- start-up ---
// Installs the process-wide crash filter.
void installCrashFilter();
// Starts the child-process tracking with the track file and kills what an earlier run left.
void startProcessTracking(const RcString& trackFile);
// Starts the socket layer (its start-up, its locks; flag 1).
void initSocketLayer(int flags);
// Sets up the observers and the event queues.
void setupEventQueues();
// Sets up the log files with the global log file name.
void setupLogFiles(const RcString& globalLogName);
// Sets or clears the logger's debug flag.
void setLoggerDebugFlag(bool on);
bool loggerDebugFlag();
// Loads the network configuration from the configuration root.
void loadNetworkConfig();
// Sets up the session table.
void setupSessionTable();
// Makes the value the per-IP connection limit.
void setConnectionLimitPerIp(uint32_t limit);
// Loads the user base from the product root.
void loadUserBase();
// Creates the single-instance services of the factory table and restores their configuration.
void createSingleInstanceServices();
// Writes one information line to the global log.
void writeGlobalLogInfo(const char* text);
// Rebuilds one service instance from its key below the configuration root (absolute path).
void rebuildServiceInstance(const RcString& name, const RcString& keyPath);
// Sets the PORT of the parameters of the instance "MANAGER".
void setManagerPort(int port);
// Starts the services.
void startServices();
// Starts the timer thread.
void startTimerThread();

// --- orderly shutdown ---
// Shuts down every service instance.
void shutdownAllServices();
// Stops the timer thread (stop flag, bounded wait).
void stopTimerThread();
// Shuts down the user base.
void shutdownUserBase();
// Tears down the session table.
void teardownSessionTable();
// Releases the network configuration.
void releaseNetworkConfig();
// True while an instance named "MANAGER" exists.
bool managerInstanceExists();
// Tears down the observers and event queues.
void teardownEventQueues();
