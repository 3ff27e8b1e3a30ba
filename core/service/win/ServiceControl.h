// Operations on the service through the Service Control Manager. Results are reported as
// events (reportEvent) under the service name; the return values say whether the
// operation reached its goal.
#pragma once

// Registers the event source, then creates the service: own process + interactive,
// automatic start, errors ignored, LocalSystem. True after "Service installed.".
bool installService(const char* displayName, const char* binaryPath);
// Stops (bounded polling) and deletes the service. True when it was deleted.
bool uninstallService();
// Starts the service and polls until it leaves START_PENDING. True when RUNNING.
bool startService();
// Sends the stop control and polls until it leaves STOP_PENDING. True when STOPPED.
bool stopService();
// True when the service can be opened.
bool verifyService();
// Changes only the start type (SERVICE_AUTO_START or SERVICE_DEMAND_START); no report.
bool setServiceStartType(unsigned long startType);

// Writes the event-log source entry of the service: "EventMessageFile" (the binary path)
// and "TypesSupported" 7. The first failure ends it; true when both were written. The
// install goes on either way, without a report.
bool registerEventSourceEntry(const char* binaryPath);
