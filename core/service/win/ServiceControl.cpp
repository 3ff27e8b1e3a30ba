/*
 * Installs, removes, starts, stops and checks the server's Windows service through the Service
 * Control Manager under the fixed service name. Each operation opens the manager and the service
 * with scoped handles, reports its outcome as an event-log entry through info or error, and
 * returns whether it reached the wanted state. Start and stop confirm that state by polling with
 * pollWhilePending; uninstall and verify run inside runGuarded, so a structured exception prints a
 * notice and gives false.
 */
#include "core/service/win/ServiceControl.h"

#include <windows.h>

#include <cstdio>

#include "core/registry/win/RegistryKey.h"
#include "core/service/CommandLine.h"
#include "core/service/win/EventReport.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SehGuard.h"

namespace {

// Event-log entries under the service name; error() marks the entry as an error.
void info(const char* message) { reportEvent(kServiceName, message, false); }
void error(const char* message) { reportEvent(kServiceName, message, true); }

// Waits 1000 ms, queries, and while the state is `pending` queries again at most 5 more
// times, 1000 ms apart. The last state seen, or 0 when a query failed first.
DWORD pollWhilePending(SC_HANDLE service, DWORD pending) {
    SERVICE_STATUS status = {};
    // The first query comes only after a 1000 ms pause; with five more rounds a call waits at most
    // about 6000 ms. A service still in STOP_PENDING after six queries returns STOP_PENDING, which
    // the callers treat as not reached.
    Sleep(1000);
    if (!QueryServiceStatus(service, &status)) return 0;
    for (int i = 0; i < 5 && status.dwCurrentState == pending; ++i) {
        Sleep(1000);
        // A failed query here ends the loop with the state last seen, not 0.
        if (!QueryServiceStatus(service, &status)) break;
    }
    return status.dwCurrentState;
}

// Stop control and polling, shared by stop and uninstall.
bool stopAndWait(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    // A refused stop control fails at once, without polling.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        error("Failed to stop service.");
        return false;
    }
    if (pollWhilePending(service, SERVICE_STOP_PENDING) == SERVICE_STOPPED) {
        info("Service stopped.");
        return true;
    }
    error("Failed to stop service.");
    return false;
}

void printException() {
    std::fputs("Exception...\n", stdout);
    std::fflush(stdout);
}

}  // namespace

bool registerEventSourceEntry(const char* binaryPath) {
    RcString path("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\");
    path += kServiceName;
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    return key.open(path, true, true) &&
           key.writeExpandString("EventMessageFile", RcString(binaryPath ? binaryPath : "")) &&
           key.writeDword("TypesSupported", 7);
}

bool installService(const char* displayName, const char* binaryPath) {
    // The result is ignored: a failed event-source entry does not stop the install.
    registerEventSourceEntry(binaryPath);
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        error("OpenSCManager failed");
        return false;
    }
    // A service of this name that already exists makes the call fail.
    UniqueScHandle service(CreateServiceA(
        manager.get(), kServiceName, displayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
        SERVICE_ERROR_IGNORE, binaryPath, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        error("CreateService failed");
        return false;
    }
    info("Service installed.");
    return true;
}

bool uninstallService() {
    bool result = false;
    auto body = [&result]() {
        UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager) {
            error("OpenSCManager failed.");
            return;
        }
        UniqueScHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
        if (!service) {
            error("OpenService failed.");
            return;
        }
        // The stop result is ignored, so deletion is tried even for a service that was already
        // stopped or would not stop.
        stopAndWait(service.get());
        if (DeleteService(service.get())) {
            info("Service deleted.");
            result = true;
        } else {
            error("DeleteService failed.");
        }
    };
    // A structured exception leaves result false and prints a notice to stdout.
    if (!runGuarded(body)) printException();
    return result;
}

bool startService() {
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        error("OpenSCManager failed");
        return false;
    }
    UniqueScHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        error("OpenService failed");
        return false;
    }
    if (!StartServiceA(service.get(), 0, nullptr)) {
        error("Service failed to start.");
        // The state is still looked at: a service that was already running counts.
    }
    // After a start error a running service still yields true, with both an error and a started
    // event reported.
    if (pollWhilePending(service.get(), SERVICE_START_PENDING) == SERVICE_RUNNING) {
        info("Service started.");
        return true;
    }
    error("Failed to start service.");
    return false;
}

bool stopService() {
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        error("OpenSCManager failed.");
        return false;
    }
    UniqueScHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        error("OpenService failed.");
        return false;
    }
    // The same stop path as uninstall, but here its result is returned.
    return stopAndWait(service.get());
}

bool verifyService() {
    bool result = false;
    auto body = [&result]() {
        UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager) {
            error("OpenSCManager failed");
            return;
        }
        // Any failure to open the service is reported as uninstalled, whatever the cause.
        UniqueScHandle service(OpenServiceA(manager.get(), kServiceName, SC_MANAGER_ALL_ACCESS));
        if (!service) {
            error("Service uninstalled");
            return;
        }
        info("Service installed.");
        result = true;
    };
    // An exception counts as not installed.
    if (!runGuarded(body)) {
        printException();
        return false;
    }
    return result;
}

bool setServiceStartType(unsigned long startType) {
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    UniqueScHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) return false;
    // Every other setting is passed as SERVICE_NO_CHANGE or null, which leaves it unchanged; a
    // non-zero return means success.
    return ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) != 0;
}
