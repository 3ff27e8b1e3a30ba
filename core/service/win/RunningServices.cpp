/*
 * Keeps the process-wide list of service instances and everything that creates, rebuilds, starts,
 * stops and deletes them. Single-instance types are created with defaults at start-up.
 * rebuildServiceInstances then walks the configuration root and restores each stored instance,
 * reusing those defaults or creating new multi-instance ones, and startServices runs the instances
 * that ask for it. Registry access goes through openKey with a root and path that tests can
 * redirect, and every wait goes through servicePause. Parameter saves are staged, so a failed save
 * leaves the stored record whole.
 */
#include "core/service/win/RunningServices.h"

#include <shlwapi.h>

#include "core/app/win/MachineKey.h"
#include "core/log/Log.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/service/ServiceNaming.h"
#include "core/service/ServiceTexts.h"
#include "core/service/win/Service.h"
#include "core/text/AsciiCase.h"
#include "core/text/StringList.h"

namespace {

const char* const kGroupParamsKey = "_GROUP_PARAMS";

// The list (no lock: see the header).
IntrusiveList<Service, &Service::runningLinks> g_running;

HKEY g_registryRoot = HKEY_LOCAL_MACHINE;
RcString& cfgPathHolder() {
    // The string is never destroyed, so calls made late in process exit still find a valid path.
    static RcString* path = new RcString(kCfgRoot);   // lives as long as the process
    return *path;
}

ServicePause g_pause = nullptr;

void sleepPause(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

// Opens an absolute path below the service registry root.
bool openKey(RegistryKey& key, const RcString& path, bool create) {
    // The root is set on every open, so each open follows the root last given to
    // setServiceRegistryPlace.
    key.setRoot(g_registryRoot);
    return key.open(path, create, true);
}

RcString instanceKeyPath(const Service* service) {
    return serviceCfgPath() + "\\" + service->instanceName();
}

bool sameType(const Service* service, const char* typeName) {
    return equalsAsciiNoCase(service->typeName(), typeName);
}

// The connections of the services still alive, the calling thread's own left out.
int aliveConnections(const std::vector<Service*>& services, bool closeThem) {
    const uint32_t self = ::GetCurrentThreadId();
    int alive = 0;
    for (Service* s : services) {
        s->connections().forEach([&](BaseConnection& c) {
            // Connections run by the calling thread are skipped, so a shutdown started from a
            // connection's thread neither counts nor closes that connection.
            if (c.threadId() == self) return;
            ++alive;
            if (closeThem) c.close();
        });
    }
    return alive;
}

// Copies the instance's "_GROUP_PARAMS" key (when it has one) below the staged key.
bool carryGroupParams(const RcString& instancePath, RegistryKey& staged) {
    RegistryKey source;
    source.setRoot(g_registryRoot);
    // A missing source key means there are no group settings to keep, which is not a failure.
    if (!source.open(instancePath + "\\" + kGroupParamsKey, false, false)) return true;   // none
    RegistryKey target;
    target.setRoot(g_registryRoot);
    // The copy lands below the staged key, so the commit carries the groups along with the new
    // record.
    if (!target.open(RcString("\\") + staged.path() + "\\" + kGroupParamsKey, true, true)) return false;
    return ::SHCopyKeyA(source.handle(), nullptr, target.handle(), 0) == ERROR_SUCCESS;
}

}  // namespace

// --- seams ---

void setServiceRegistryPlace(HKEY root, const char* cfgPath) {
    g_registryRoot = root;
    cfgPathHolder() = cfgPath;
}

HKEY serviceRegistryRoot() { return g_registryRoot; }

RcString serviceCfgPath() { return cfgPathHolder(); }

void setServicePause(ServicePause pause) { g_pause = pause; }

// A hook, when set, replaces Sleep, so drain passes in tests take no real time.
void servicePause(int milliseconds) { (g_pause ? g_pause : sleepPause)(milliseconds); }

// --- the list ---

Service* findService(const char* instanceName) {
    for (Service* s = g_running.head(); s; s = g_running.next(s))
        if (s->instanceName() == instanceName) return s;
    return nullptr;
}

std::vector<Service*> runningServices() {
    std::vector<Service*> out;
    for (Service* s = g_running.head(); s; s = g_running.next(s)) out.push_back(s);
    return out;
}

void appendService(Service* service) { g_running.append(service); }

void unlinkService(Service* service) { g_running.remove(service); }

Service* createServiceInstance(const ServiceFactoryRow& row, const char* instanceName) {
    std::vector<InstanceNameView> views;
    // This snapshot of every listed instance's type, name and multiplicity is what
    // walkInstanceNames uses to decide whether the type may get another instance.
    for (Service* s = g_running.head(); s; s = g_running.next(s))
        views.push_back(InstanceNameView{RcString(s->typeName()), s->instanceName(), s->allowMultiple()});
    const InstanceNaming naming = walkInstanceNames(row.typeName, views);
    if (naming.refused) return nullptr;
    Service* service = row.create ? row.create() : nullptr;
    if (!service) return nullptr;
    // The name is chosen after creation because it depends on the new instance's allowMultiple().
    service->setInstanceName(chooseInstanceName(naming, row.typeName, RcString(instanceName),
                                                service->allowMultiple()));
    return service;
}

// --- start-up ---

void createStartupServices() {
    const ServiceFactoryTable& table = serviceFactoryTable();
    for (int i = 0; i < table.count(); ++i) {
        const ServiceFactoryRow& row = table.row(i);
        if (!row.createdAtStartup) continue;
        Service* service = createServiceInstance(row, nullptr);
        if (!service) continue;
        RcString text;
        // A null serializer makes RESTORE_CONFIG load the type's defaults. The instance is listed
        // even when those defaults are refused.
        if (!service->command("RESTORE_CONFIG", nullptr, text))
            writeLog(nullptr, kLogError, "%s: configuração padrão não aceita: %s", service->instanceName().c_str(),
                     text.c_str());
        appendService(service);
    }
}

void rebuildServiceFromKey(RegistryKey& key) {
    const RcString type = key.readString("SERVICE");
    if (type.isEmpty()) return;
    const RcString path = RcString("\\") + key.path();
    const int slash = path.findLastOf("\\");
    // The instance name is taken from the last backslash of the absolute key path.
    const RcString name(path.c_str() + slash);

    const ServiceFactoryRow* row = serviceFactoryTable().find(type.c_str());
    Service* service = nullptr;
    // A single-instance type reuses the instance created at start-up under this name. Any other
    // type gets a new, not yet listed instance.
    if (row) service = row->createdAtStartup ? findService(name.c_str())
                                             : createServiceInstance(*row, name.c_str());
    if (!service) {
        writeLog(nullptr, kLogError, kTextCannotCreateService, type.c_str());
        return;
    }
    const bool isNew = !row->createdAtStartup;

    RcString text;
    RegistrySerializerCrypto serializer(&key);
    if (!service->command("RESTORE_CONFIG", &serializer, text)) {
        // On a refused record, only a new instance is discarded: its key is removed and it is
        // never listed.
        if (!isNew) {
            // A single-instance service stays, with the configuration it had (its defaults).
            writeLog(nullptr, kLogError, "%s: configuração do registro não aceita, mantida a padrão: %s",
                     name.c_str(), text.c_str());
            return;
        }
        if (!deleteServiceInstance(service))
            writeLog(nullptr, kLogError, "%s: a chave do serviço não pôde ser apagada", name.c_str());
        delete service;
        return;
    }

    if (key.hasSubkey(kGroupParamsKey)) {
        RegistryKey groups;
        if (openKey(groups, path + "\\" + kGroupParamsKey, false)) {
            StringList names;
            groups.enumSubkeys(names);
            // The loop stops at the first group whose key cannot be opened or whose record is
            // refused. Groups already restored stay.
            for (int i = 0; i < names.count(); ++i) {
                RegistryKey group;
                if (!openKey(group, path + "\\" + kGroupParamsKey + "\\" + names[i], false)) break;
                RegistrySerializerCrypto groupSerializer(&group);
                if (!service->command("RESTORE_GROUP_CONFIG", &groupSerializer, text)) break;
            }
        }
        // Leaves key open at the instance path again for the caller once the group keys have been
        // read.
        openKey(key, path, false);
    }
    // A reused start-up instance is already listed, so only a new one is appended.
    if (isNew) appendService(service);
}

void rebuildServiceInstances() {
    const RcString root = serviceCfgPath();
    RegistryKey cfg;
    if (!openKey(cfg, root, true)) return;
    // Saves and renames that an earlier run left half done are settled first; a key that
    // could not be settled holds a record for the next try and is left as it is.
    if (!RegistrySerializerCrypto::recoverStagedKeys(cfg))
        writeLog(nullptr, kLogError, "SERVICES: chaves temporárias de gravações interrompidas não puderam ser resolvidas");
    // Opened again so that the enumeration starts from the root as the recovery left it.
    if (!openKey(cfg, root, true)) return;
    StringList names;
    cfg.enumSubkeys(names);
    for (int i = 0; i < names.count(); ++i) {
        if (!isTemporaryKeyName(names[i].c_str())) {
            RegistryKey sub;
            if (openKey(sub, root + "\\" + names[i], false)) rebuildServiceFromKey(sub);
        }
        // Reopened after each subkey before the next one is handled. The walk ends if the root can
        // no longer be opened.
        if (!openKey(cfg, root, true)) break;
    }
}

void startServices() {
    for (Service* s = g_running.head(); s; s = g_running.next(s)) {
        const ServiceParams* p = s->params();
        if (!p || s->state() == kServiceRunning) continue;
        // An instance without parameters, or one already running, is skipped. Otherwise AUTO_START
        // 1 always starts it, 2 starts it unless the stored STATUS was STOPPED, and any other
        // value never does.
        if (p->autoStart == 1 || (p->autoStart == 2 && !(p->status == "STOPPED"))) s->start();
    }
}

void stopAllServices() {
    for (Service* s = g_running.head(); s; s = g_running.next(s))
        if (s->state() == kServiceRunning && !sameType(s, "MANAGER")) s->stop();
}

bool drainConnections(const std::vector<Service*>& services) {
    // The first pass closes every connection not run by this thread; later passes only count.
    // Example: with 3 connections still alive at each pass, counted goes 3, 6, … 21, and the wait
    // ends false after 7 passes of 100 ms. Each failing pass adds at least 1, so there are at most
    // 20 passes.
    if (aliveConnections(services, true) == 0) return true;
    int counted = 0;
    for (;;) {
        servicePause(100);
        const int alive = aliveConnections(services, false);
        if (alive == 0) return true;
        counted += alive;
        if (counted >= 20) return false;
    }
}

bool shutdownAllServices() {
    // A snapshot, so stopping, draining and thread ending all work on one fixed set.
    const std::vector<Service*> all = runningServices();
    for (Service* s : all)
        if (s->state() == kServiceRunning) s->stop();
    // When the drain fails, the remaining connection threads are ended after one more pause and
    // the instances are kept rather than deleted.
    if (!drainConnections(all)) {
        servicePause(100);
        const uint32_t self = ::GetCurrentThreadId();
        for (Service* s : all)
            s->connections().forEach([&](BaseConnection& c) {
                if (c.threadId() != self) c.terminateThread();
            });
        return false;
    }
    // Deletion always takes the head until the list is empty, so no position is held across a
    // delete.
    while (Service* s = g_running.head()) {
        unlinkService(s);
        delete s;
    }
    return true;
}

bool deleteServiceInstance(Service* service) {
    RegistryKey cfg;
    // A missing key counts as removed. Only a failed deletion of an existing key keeps the
    // instance listed.
    if (openKey(cfg, serviceCfgPath(), false) && cfg.hasSubkey(service->instanceName().c_str()) &&
        !cfg.deleteSubkeyTree(service->instanceName().c_str()))
        return false;
    unlinkService(service);
    return true;
}

void removeGroupFromAllServices(const char* name) {
    for (Service* s = g_running.head(); s; s = g_running.next(s)) s->removeGroup(name);
}

// --- registry saves ---

bool saveServiceParams(Service* service, ServiceParams& params) {
    params.service = service->typeName();
    const RcString path = instanceKeyPath(service);
    RegistryKey cfg;
    // Checked before the key is opened with create, so a failure can tell a key made by this save
    // from one that was already there.
    const bool existed = openKey(cfg, serviceCfgPath(), false) && cfg.hasSubkey(service->instanceName().c_str());
    RegistryKey key;
    if (!openKey(key, path, true)) return false;
    RegistrySerializerCrypto serializer(&key);
    serializer.setMode();
    serializer.beginStaged();
    // The group settings are copied into the staged key before the commit, so replacing the record
    // does not lose them. Any failure drops the staged write.
    const bool written = params.save(serializer, false) && carryGroupParams(path, key);
    const bool committed = serializer.endStaged(written ? ParamSerializer::kStagedCommit
                                                        : ParamSerializer::kStagedDrop);
    const bool ok = written && committed;
    if (!ok && !existed && cfg.isOpen()) {
        key.close();
        // The key handle is closed before its tree is deleted. Only a key this save created is
        // removed.
        cfg.deleteSubkeyTree(service->instanceName().c_str());   // the empty key this save made
    }
    return ok;
}

bool saveServiceStatus(Service* service) {
    RegistryKey key;
    // An instance without a key has no stored record yet, so there is nothing to mirror and the
    // call succeeds.
    if (!openKey(key, instanceKeyPath(service), false)) return true;   // not stored (yet): nothing to mirror
    return key.writeString("STATUS", RcString(service->state() == kServiceStopped ? "STOPPED" : "RUNNING"));
}

bool saveGroupParams(Service* service, GroupParams& group) {
    // The group name becomes a key name: a backslash would place it elsewhere.
    if (group.group.isEmpty() || group.group.find("\\") != 0) return false;
    RegistryKey key;
    if (!openKey(key, instanceKeyPath(service) + "\\" + kGroupParamsKey + "\\" + group.group, true)) return false;
    RegistrySerializerCrypto serializer(&key);
    serializer.setMode();
    return serializer.save(group, false);
}

bool deleteGroupParams(Service* service, const GroupParams& group) {
    if (group.group.isEmpty() || group.group.find("\\") != 0) return false;
    RegistryKey groups;
    if (!openKey(groups, instanceKeyPath(service) + "\\" + kGroupParamsKey, false)) return false;
    // A group that has no key counts as already deleted.
    if (!groups.hasSubkey(group.group.c_str())) return true;
    return groups.deleteSubkeyTree(group.group.c_str());
}
