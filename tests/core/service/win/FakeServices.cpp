/*
 * Stands in for the service layer's surroundings in the tests. ServiceWorld's constructor points
 * the registry place, the wait hook and the log folder at test-owned places and refills the
 * factory table with five fake types. Its destructor deletes every listed instance and puts the
 * defaults back. The single live world is reached through a file-level pointer, so the plain
 * function given to setServicePause can count waits and run the test's hook. add builds,
 * configures and lists an instance, and runCommand routes a command word to the SERVICES handler
 * or to a named instance.
 */
#include "FakeServices.h"

#include "core/app/win/MachineKey.h"
#include "core/log/Log.h"
#include "core/service/win/ServiceCommands.h"

const char* const FakeParams::kTag = "FAKE_PARAMS";
// The fake record adds one string row, SERVER, after the rows of the ServiceParams table given as
// parent.
static const FieldDesc kFakeParamsRows[] = {
    cvField<kFieldString, &FakeParams::server>("SERVER"),
};
const FieldTable FakeParams::kFieldTable = makeFieldTable(kFakeParamsRows, &ServiceParams::kFieldTable);

// Counts destructor runs over all fake instances and is never reset, so tests compare it before
// and after an action.
int FakeService::destroyed = 0;

FakeService::~FakeService() { ++destroyed; }

namespace {

// Set by the constructor and cleared by the destructor, so a wait made when no world exists counts
// nothing.
ServiceWorld* g_world = nullptr;

// Constructor flags are (type, allowMultiple, hidden, withGroups): SNMP and MANAGER are single and
// hidden, HTTPSRV and VPNSSL_CLIENT allow several, and VPNSSL_SERVER also has groups.
Service* makeSnmp() { return new FakeService("SNMP", false, true, false); }
Service* makeHttp() { return new FakeService("HTTPSRV", true, false, false); }
Service* makeManager() { return new FakeService("MANAGER", false, true, false); }
Service* makeClient() { return new FakeService("VPNSSL_CLIENT", true, false, false); }
Service* makeServer() { return new FakeService("VPNSSL_SERVER", true, false, true); }

// The count is raised before onPause runs, so during the third wait the hook already sees pauses
// == 3.
void countPause(int) {
    if (!g_world) return;
    ++g_world->pauses;
    if (g_world->onPause) g_world->onPause();
}

}  // namespace

ServiceWorld::ServiceWorld() {
    g_world = this;
    // The cfg4 key must exist before its absolute HKCU path becomes the registry place.
    registry.createKey("cfg4");
    setServiceRegistryPlace(HKEY_CURRENT_USER, cfgAbs().c_str());
    setServicePause(countPause);
    setLogDataDirectory(logDir.path().c_str());
    globalLogChannel()->open("global.log");
    ServiceFactoryTable& table = serviceFactoryTable();
    // Emptied first so rows from any earlier world don't remain; the add order is the order
    // list_installed reports.
    table.clear();
    table.add("SNMP", makeSnmp, true);
    table.add("HTTPSRV", makeHttp, false);
    table.add("MANAGER", makeManager, true);
    table.add("VPNSSL_CLIENT", makeClient, false);
    table.add("VPNSSL_SERVER", makeServer, false);
}

ServiceWorld::~ServiceWorld() {
    // Each instance is unlinked before it is deleted, so the list never holds a freed instance.
    for (Service* s : runningServices()) {
        unlinkService(s);
        delete s;
    }
    serviceFactoryTable().clear();
    globalLogChannel()->close();
    setLogDataDirectory(nullptr);
    setServicePause(nullptr);
    setServiceRegistryPlace(HKEY_LOCAL_MACHINE, kCfgRoot);
    g_world = nullptr;
}

// A null type, status or server leaves that value unwritten, while AUTO_START is always written as
// a DWORD.
void ServiceWorld::seedInstance(const std::string& name, const char* type, int autoStart, const char* status,
                                const char* server) const {
    registry.createKey(cfg(name));
    if (type) registry.setString(cfg(name), "SERVICE", type);
    registry.setDword(cfg(name), "AUTO_START", static_cast<DWORD>(autoStart));
    if (status) registry.setString(cfg(name), "STATUS", status);
    if (server) registry.setString(cfg(name), "SERVER", server);
}

// Gives null when the type has no row, the factory yields nothing, or SET_CONFIG refuses (e.g.
// SERVER "refuse"). A refused instance is deleted and never listed.
FakeService* ServiceWorld::add(const char* type, const char* server, int autoStart) {
    const ServiceFactoryRow* row = serviceFactoryTable().find(type);
    if (!row) return nullptr;
    Service* s = createServiceInstance(*row, nullptr);
    if (!s) return nullptr;
    FakeParams params;
    params.server = server;
    params.autoStart = autoStart;
    StringSerializer request(StringSerializer::toText(params));
    RcString text;
    if (!s->command("SET_CONFIG", &request, text)) {
        delete s;
        return nullptr;
    }
    appendService(s);
    return static_cast<FakeService*>(s);
}

// An unknown instance name gives result false, text "<no instance>" and an empty reply. Otherwise
// the reply is whatever the command wrote to the serializer's output.
CommandOutcome runCommand(const std::string& target, const std::string& command, const std::string& request) {
    CommandOutcome out;
    StringSerializer serializer{RcString(request.c_str())};
    RcString text;
    if (target == "SERVICES") {
        out.result = handleServicesCommand(command.c_str(), &serializer, text);
    } else if (Service* s = findService(target.c_str())) {
        out.result = s->command(command.c_str(), &serializer, text);
    } else {
        out.text = "<no instance>";
        return out;
    }
    out.text = text.c_str();
    out.reply = serializer.output().c_str();
    return out;
}
