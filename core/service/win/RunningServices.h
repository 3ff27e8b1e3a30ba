// The running-service list and everything done to the set of instances: creation and
// naming, the start-up creation of single-instance services, the rebuild from the
// configuration root, start, stop, shutdown and deletion, and the registry saves of an
// instance (parameters, STATUS, group settings).
//
// Registry layout below the configuration root (HKLM\Software\Corvane\Corvane VPN\cfg4):
// one key per instance, named as the instance, holding the parameter record (SERVICE and
// STATUS first) and "_GROUP_PARAMS\<group>" keys with one GROUP_PARAMS record each.
//
// The list has no lock of its own: it changes at start-up, under the command lock and at
// the shutdown.
#pragma once

#include <windows.h>

#include <vector>

#include "core/service/ServiceFactoryTable.h"
#include "core/service/ServiceRecords.h"
#include "core/text/RcString.h"

class Service;
class RegistryKey;

// --- the list ---
// The first instance whose name equals the text exactly, or null.
Service* findService(const char* instanceName);
// Instances in list order.
std::vector<Service*> runningServices();
// Appends at the tail (an instance already listed stays where it is).
void appendService(Service* service);
// Takes the instance out of the list when it is in it.
void unlinkService(Service* service);

// A new instance of the row's type, not yet listed: named `instanceName` when given,
// else "<type>.<n>" (lowest free n) for types that allow several, else the type name.
// Null when the type allows one instance and it exists, or when the type makes none.
Service* createServiceInstance(const ServiceFactoryRow& row, const char* instanceName);

// --- start-up and shutdown ---
// Every single-instance row in table order: the instance, "RESTORE_CONFIG" without a
// serializer (defaults), appended whatever the result.
void createStartupServices();
// Rebuilds one instance from its key (open at the configuration root's subkey).
void rebuildServiceFromKey(RegistryKey& key);
// The rebuild walk over the configuration root's subkeys, in name order. First the keys
// that interrupted saves and renames left are settled (records put back whole, leftovers
// deleted); a temporary key is never rebuilt as an instance.
void rebuildServiceInstances();
// Starts the instances whose AUTO_START asks for it, in list order.
void startServices();
// Stops every RUNNING instance that is not "MANAGER".
void stopAllServices();
// Stops every RUNNING instance, closes every connection (but the calling thread's own),
// waits a bounded time for them to end, and deletes every instance when none is left;
// otherwise ends the remaining connections' threads and keeps the instances. True when
// the instances were deleted.
bool shutdownAllServices();

// Removes the instance's registry key (with everything below it) and takes it out of the
// list. False when the key exists and could not be removed (the instance stays listed).
[[nodiscard]] bool deleteServiceInstance(Service* service);
// Calls removeGroup(name) on every instance in list order.
void removeGroupFromAllServices(const char* name);

// --- registry saves ---
// Stores the parameter record (its SERVICE set to the type name) in one staged write that
// keeps the instance's group settings; the stored record stays whole when it fails.
[[nodiscard]] bool saveServiceParams(Service* service, ServiceParams& params);
// Writes STATUS ("RUNNING" unless the state is STOPPED) into the instance key when there
// is one; false when that write failed.
[[nodiscard]] bool saveServiceStatus(Service* service);
[[nodiscard]] bool saveGroupParams(Service* service, GroupParams& group);
bool deleteGroupParams(Service* service, const GroupParams& group);

// Closes every live connection of the instance but the calling thread's own, then waits
// in 100 ms passes while the sum of the counts still alive stays below 20. True when none
// is left.
bool drainConnections(const std::vector<Service*>& services);

// --- where the instances are stored, and waits (seams for tests) ---
// Root key and absolute path of the configuration root; HKEY_LOCAL_MACHINE and kCfgRoot
// until set.
void setServiceRegistryPlace(HKEY root, const char* cfgPath);
HKEY serviceRegistryRoot();
RcString serviceCfgPath();
// Every wait of the service layer (connection drain passes, the group replacement's
// 2000 ms) goes through this; Sleep until set.
using ServicePause = void (*)(int milliseconds);
void setServicePause(ServicePause pause);
void servicePause(int milliseconds);
