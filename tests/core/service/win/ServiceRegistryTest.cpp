// Instances in the registry (a root of the test's own standing in for the configuration
// root): saves, deletion, and the rebuild at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeServices.h"
#include "core/records/SmallRecords.h"
#include "support/TestText.h"

namespace {

using testsupport::countOf;

// Builds the text form of a FakeParams record to use as a command payload. The type argument fills
// SERVICE, so a test can send a record that names a type other than the target instance's.
// autoStart defaults to 0.
std::string fakeParams(const char* server, int autoStart = 0, const char* type = "") {
    FakeParams p;
    p.service = type;
    p.server = server;
    p.autoStart = autoStart;
    return textOf(p);
}

// Each test gets a fresh ServiceWorld. cfg() with no argument is the configuration root, and
// cfg(name) is a key beneath it; the assertions read the stored values through world.registry.
class ServiceRegistry : public testing::Test {
protected:
    ServiceWorld world;
};

TEST_F(ServiceRegistry, SetConfigStoresTheRecordUnderTheTypeNameAndRestoreConfigWritesNothing) {
    // The first instance added for a type is named TYPE.0, which is the key the assertions read.
    FakeService* s = world.add("VPNSSL_CLIENT", "a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "SERVER"), "a");

    // The request names another type: the stored SERVICE is still the instance's type.
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "SET_CONFIG", fakeParams("b", 0, "MANAGER")).result);
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "SERVICE"), "VPNSSL_CLIENT");
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "SERVER"), "b");
    EXPECT_STREQ(s->params()->service.c_str(), "VPNSSL_CLIENT");

    // RESTORE_CONFIG installs "c" in memory only, so the stored SERVER stays "b" while the
    // instance's params show "c". The root is then checked for leftover staging keys.
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "RESTORE_CONFIG", fakeParams("c")).result);
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "SERVER"), "b");
    EXPECT_STREQ(static_cast<FakeParams*>(s->params())->server.c_str(), "c");
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
}

TEST_F(ServiceRegistry, SetConfigKeepsTheGroupSettingsStoredUnderTheInstance) {
    ASSERT_NE(world.add("VPNSSL_SERVER", "s"), nullptr);
    GroupParams g;
    g.group = "staff";
    g.allowed = true;
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_GROUP_CONFIG", textOf(g)).result);
    // Group settings live in a subkey _GROUP_PARAMS\<group> under the instance key, so a rewrite
    // of the instance record must carry them over.
    const std::string groupKey = world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff");
    ASSERT_EQ(world.registry.getDword(groupKey, "ALLOWED"), 1u);

    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_CONFIG", fakeParams("t")).result);
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_SERVER.0"), "SERVER"), "t");
    EXPECT_EQ(world.registry.getDword(groupKey, "ALLOWED"), 1u);
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
    // Leftover staging keys are looked for both under the root and inside the instance key.
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg("VPNSSL_SERVER.0"))));
}

TEST_F(ServiceRegistry, SavesEarlyInARunDoNotMeetTemporaryKeysLeftUnderLowNumbers) {
    // Left by an earlier run that died mid-save; the staging numbers of this run start at
    // the process start time, so its first saves never take (and clear) these.
    for (const char* temp : {"{{temp-context-00000000}}", "{{temp-context-00000001}}"})
        world.registry.setString(world.cfg(temp), "SERVER", "earlier");
    // The stale keys still hold "earlier" after this save, so the save staged under other names
    // and did not clear them.
    ASSERT_NE(world.add("VPNSSL_CLIENT", "a"), nullptr);
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "SET_CONFIG", fakeParams("b")).result);
    for (const char* temp : {"{{temp-context-00000000}}", "{{temp-context-00000001}}"})
        EXPECT_EQ(world.registry.getString(world.cfg(temp), "SERVER"), "earlier") << temp;
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "SERVER"), "b");
}

TEST_F(ServiceRegistry, FailedSaveLeavesTheStoredRecordWholeAndIsReportedAsAFailure) {
    ASSERT_NE(world.add("VPNSSL_SERVER", "s"), nullptr);
    GroupParams g;
    g.group = "staff";
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_GROUP_CONFIG", textOf(g)).result);

    // With renames refused, the save's switch-over cannot finish. The stored SERVER, SERVICE and
    // group subkey must all stay as before, no staging key may remain, and the reply carries the
    // failure text.
    StrategyGuard refused(RegistryKey::RenameStrategy::Refuse);
    const CommandOutcome out = runCommand("VPNSSL_SERVER.0", "SET_CONFIG", fakeParams("new"));
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.text, "Não foi possível gravar a configuração do serviço");
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_SERVER.0"), "SERVER"), "s");
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_SERVER.0"), "SERVICE"), "VPNSSL_SERVER");
    EXPECT_TRUE(world.registry.exists(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff")));
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));

    // CREATE whose first save fails leaves neither an instance nor a key.
    const CommandOutcome created = runCommand("SERVICES", "VPNSSL_CLIENT:CREATE", fakeParams("c"));
    EXPECT_FALSE(created.result);
    EXPECT_EQ(findService("VPNSSL_CLIENT.0"), nullptr);
    EXPECT_FALSE(world.registry.exists(world.cfg("VPNSSL_CLIENT.0")));
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
}

TEST_F(ServiceRegistry, CreateWithAForeignRecordLeavesNoInstanceAndNoKey) {
    // IntParam is not the structure the type expects, so CREATE is refused before any instance or
    // key exists; the root ends with no subkeys at all.
    const CommandOutcome out = runCommand("SERVICES", "VPNSSL_CLIENT:CREATE", textOf(IntParam(3)));
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.text, "Tipo de estrutura inválida para o serviço");
    EXPECT_TRUE(runningServices().empty());
    EXPECT_TRUE(world.registry.subkeys(world.cfg()).empty());
}

TEST_F(ServiceRegistry, DeleteRemovesKeyAndInstanceAndFreesTheName) {
    // Three creates give .0, .1 and .2. After .1 is deleted, the next automatic name fills that
    // gap (the reply names VPNSSL_CLIENT.1) instead of going to .3.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(runCommand("SERVICES", "VPNSSL_CLIENT:CREATE", fakeParams("c")).result);
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.1", "DELETE", "").result);
    EXPECT_EQ(findService("VPNSSL_CLIENT.1"), nullptr);
    EXPECT_FALSE(world.registry.exists(world.cfg("VPNSSL_CLIENT.1")));
    const CommandOutcome again = runCommand("SERVICES", "VPNSSL_CLIENT:CREATE", fakeParams("d"));
    ASSERT_TRUE(again.result);
    EXPECT_NE(again.reply.find("<string name=\"INSTANCE\">VPNSSL_CLIENT.1</string>"), std::string::npos);
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.1"), "SERVER"), "d");
}

TEST_F(ServiceRegistry, StartAndStopMirrorTheStateInStatus) {
    FakeService* s = world.add("VPNSSL_CLIENT", "a");
    ASSERT_NE(s, nullptr);
    // start() and stop() write STATUS themselves. Setting the error state and saving the status in
    // between leaves RUNNING stored.
    s->start();
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "STATUS"), "RUNNING");
    s->setState(kServiceError);
    ASSERT_TRUE(saveServiceStatus(s));
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "STATUS"), "RUNNING");
    s->stop();
    EXPECT_EQ(world.registry.getString(world.cfg("VPNSSL_CLIENT.0"), "STATUS"), "STOPPED");
}

TEST_F(ServiceRegistry, RebuildCreatesInstancesFromTheConfigurationRoot) {
    // createStartupServices() adds SNMP and MANAGER, which come first in the running list. The
    // seeded keys then cover these cases: a lower-case type name that is still accepted; a type
    // the table lacks, which is logged once and whose key is kept; a key with no SERVICE; a plain
    // value and an empty key at the root, both ignored; and a record that is refused, whose key is
    // deleted.
    createStartupServices();
    world.seedInstance("VPNSSL_CLIENT.4", "VPNSSL_CLIENT", 0, nullptr, "x");
    world.seedInstance("mine", "vpnssl_client", 1);
    world.seedInstance("Away", "SMTPSRV", 1);                // not in the table
    world.seedInstance("NoType", nullptr, 1);                 // no SERVICE: not an instance
    world.registry.setString(world.cfg(), "LOGFILE", "x");   // a setting, not a key
    world.registry.createKey(world.cfg("NETWORK"));
    world.seedInstance("VPNSSL_SERVER.0", "VPNSSL_SERVER", 0, nullptr, "s");
    world.registry.setString(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff"), "GROUP", "staff");
    world.registry.setDword(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff"), "ALLOWED", 1);
    world.seedInstance("Bad", "VPNSSL_CLIENT", 0, nullptr, "refuse");   // refused: removed for good

    rebuildServiceInstances();

    std::vector<std::string> names;
    for (Service* s : runningServices()) names.push_back(s->instanceName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"SNMP", "MANAGER", "mine", "VPNSSL_CLIENT.4", "VPNSSL_SERVER.0"}));
    EXPECT_STREQ(static_cast<FakeParams*>(findService("VPNSSL_CLIENT.4")->params())->server.c_str(), "x");
    ParamList<GroupParams>* groups = findService("VPNSSL_SERVER.0")->groupParams();
    ASSERT_EQ(groups->count(), 1);
    EXPECT_TRUE((*groups)[0]->allowed);

    const std::string log = world.logText();
    EXPECT_EQ(countOf(log, " E Não foi possivel criar serviço SMTPSRV\r\n"), 1u) << log;
    EXPECT_TRUE(world.registry.exists(world.cfg("Away")));
    EXPECT_TRUE(world.registry.exists(world.cfg("NoType")));
    EXPECT_FALSE(world.registry.exists(world.cfg("Bad")));

    // A new automatic name does not take the rebuilt one's.
    EXPECT_TRUE(runCommand("SERVICES", "VPNSSL_CLIENT:CREATE", fakeParams("n")).result);
    EXPECT_NE(findService("VPNSSL_CLIENT.0"), nullptr);
}

// autoStart 0 and 3 never start the instance, and 1 always does. With 2 the stored STATUS decides:
// RUNNING or no status at all starts it, STOPPED does not.
TEST_F(ServiceRegistry, StartupStartsByAutoStartAndTheStoredStatus) {
    struct Case {
        const char* name;
        int autoStart;
        const char* status;
        bool runs;
    };
    const Case cases[] = {
        {"c0", 0, "RUNNING", false}, {"c1", 1, "STOPPED", true}, {"c2r", 2, "RUNNING", true},
        {"c2s", 2, "STOPPED", false}, {"c2n", 2, nullptr, true},  {"c3", 3, "RUNNING", false},
    };
    // seedInstance takes the key name, SERVICE type, autoStart and stored status; a later argument
    // gives SERVER.
    for (const Case& c : cases) world.seedInstance(c.name, "VPNSSL_CLIENT", c.autoStart, c.status);
    rebuildServiceInstances();
    startServices();
    for (const Case& c : cases) {
        Service* s = findService(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->state() == kServiceRunning, c.runs) << c.name;
    }
}

// Keys named like staging keys are deleted whole, subkeys included, even when they hold a valid
// SERVICE. Only the real instance is rebuilt.
TEST_F(ServiceRegistry, RebuildSkipsAndDeletesKeysLeftByInterruptedSaves) {
    for (const char* temp : {"{{temp-context-0000abcd}}", "{{temp.key.1765550000}}"}) {
        world.seedInstance(temp, "VPNSSL_CLIENT", 1, nullptr, "ghost");
        world.registry.createKey(world.cfg(std::string(temp) + "\\SUB"));
    }
    world.seedInstance("VPNSSL_CLIENT.0", "VPNSSL_CLIENT", 0, nullptr, "real");
    rebuildServiceInstances();
    ASSERT_EQ(runningServices().size(), 1u);
    EXPECT_STREQ(runningServices()[0]->instanceName().c_str(), "VPNSSL_CLIENT.0");
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
    EXPECT_TRUE(world.registry.exists(world.cfg("VPNSSL_CLIENT.0")));
}

TEST_F(ServiceRegistry, KeysThatRecoveryCouldNotSettleAreKeptAndNeverRebuilt) {
    // A rename that an earlier run left with the old record whole in its aside key; the
    // copy that would put it back fails, so the aside key stays for the next start.
    RegistryFaultsOff faultsOff;
    world.seedInstance("{{temp.key.7}}", "VPNSSL_CLIENT", 1, nullptr, "old");
    // The mark key's default value names the target instance and its STATE is 1. Together with the
    // aside key, it is the record of the half-finished rename that recovery must settle.
    world.registry.setString(world.cfg("{{temp.mark.7}}"), nullptr, "VPNSSL_CLIENT.0");
    world.registry.setDword(world.cfg("{{temp.mark.7}}"), "STATE", 1);
    RegistryFaults::failKeyCopies(1, 1000);
    rebuildServiceInstances();
    RegistryFaults::clear();
    // While the copy back fails, nothing is rebuilt, the aside key keeps "old", and the failure is
    // logged exactly once.
    EXPECT_TRUE(runningServices().empty());
    EXPECT_EQ(world.registry.getString(world.cfg("{{temp.key.7}}"), "SERVER"), "old");
    EXPECT_EQ(countOf(world.logText(), "SERVICES: chaves temporárias de gravações interrompidas não puderam ser resolvidas"), 1u);

    rebuildServiceInstances();   // the next start settles it
    Service* rebuilt = findService("VPNSSL_CLIENT.0");
    ASSERT_NE(rebuilt, nullptr);
    // The instance is rebuilt from the aside key's record, so the record from before the rename is
    // what survives.
    EXPECT_STREQ(static_cast<FakeParams*>(rebuilt->params())->server.c_str(), "old");
    EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
}

// Each pass stops the rename before one more step, starting at 1, until a save completes. Up to 39
// steps are tried.
TEST_F(ServiceRegistry, RebuildFindsEveryRecordWholeWhereverAnEarlierSaveStopped) {
    RegistryFaultsOff faultsOff;
    bool completed = false;
    for (int step = 1; step < 40 && !completed; ++step) {
        SCOPED_TRACE(step);
        ASSERT_NE(world.add("VPNSSL_CLIENT", "old"), nullptr);
        RegistryFaults::stopRenameBeforeStep(step);
        completed = runCommand("VPNSSL_CLIENT.0", "SET_CONFIG", fakeParams("new")).result;
        RegistryFaults::clear();
        // The services are unlinked and deleted without touching their keys, as if the process had
        // died. The rebuild must then find either the whole old record or the whole new one, and
        // no staging key.
        for (Service* s : runningServices()) {   // the process ends here ...
            unlinkService(s);
            delete s;
        }
        rebuildServiceInstances();                // ... and the next one starts
        Service* rebuilt = findService("VPNSSL_CLIENT.0");
        ASSERT_NE(rebuilt, nullptr);
        const std::string server = static_cast<FakeParams*>(rebuilt->params())->server.c_str();
        EXPECT_TRUE(server == "new" || (!completed && server == "old")) << server;
        EXPECT_FALSE(hasTemporaryKey(world.registry.subkeys(world.cfg())));
        // Deleting the instance and its key lets the next pass's add start again at
        // VPNSSL_CLIENT.0.
        ASSERT_TRUE(deleteServiceInstance(rebuilt));
        delete rebuilt;
    }
    // If no step let the save finish, the loop never reached the end of the rename and the later
    // steps went untested.
    EXPECT_TRUE(completed);
}

// A single-instance service whose stored record is refused keeps running with default params
// (empty SERVER). Its key is left as stored, unlike the deletion of a refused multi-instance
// record.
TEST_F(ServiceRegistry, RefusedStoredConfigurationOfASingleInstanceServiceKeepsItWithItsDefaults) {
    createStartupServices();
    world.seedInstance("MANAGER", "MANAGER", 1, nullptr, "refuse");
    rebuildServiceInstances();
    Service* manager = findService("MANAGER");
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->params(), nullptr);
    EXPECT_STREQ(static_cast<FakeParams*>(manager->params())->server.c_str(), "");
    EXPECT_TRUE(world.registry.exists(world.cfg("MANAGER")));
    EXPECT_EQ(world.registry.getString(world.cfg("MANAGER"), "SERVER"), "refuse");
}

TEST_F(ServiceRegistry, SetGroupConfigReplacesTheOlderEntryAfterTheWaitAndStoresIt) {
    FakeService* s = world.add("VPNSSL_SERVER", "s");
    ASSERT_NE(s, nullptr);
    GroupParams g;
    g.group = "staff";
    g.allowed = true;
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_GROUP_CONFIG", textOf(g)).result);
    // The first entry for a group needs no wait. The second, for the same group, waits once before
    // it replaces the older entry; it also gets a non-zero repVersion and is reported to the
    // service again.
    EXPECT_EQ(world.pauses, 0);
    g.allowed = false;
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_GROUP_CONFIG", textOf(g)).result);
    EXPECT_EQ(world.pauses, 1);
    ASSERT_EQ(s->groupParams()->count(), 1);
    EXPECT_FALSE((*s->groupParams())[0]->allowed);
    EXPECT_NE((*s->groupParams())[0]->repVersion, 0);
    EXPECT_EQ(s->changedGroups, (std::vector<std::string>{"staff", "staff"}));
    EXPECT_EQ(world.registry.getDword(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff"), "ALLOWED"), 0u);

    // RESTORE_GROUP_CONFIG installs without storing.
    g.group = "other";
    // A new group name through RESTORE_GROUP_CONFIG adds a second in-memory entry but writes no
    // key.
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "RESTORE_GROUP_CONFIG", textOf(g)).result);
    EXPECT_EQ(s->groupParams()->count(), 2);
    EXPECT_FALSE(world.registry.exists(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\other")));
}

TEST_F(ServiceRegistry, GroupNamesThatWouldLeaveTheirKeyAreRefused) {
    FakeService* s = world.add("VPNSSL_SERVER", "s");
    ASSERT_NE(s, nullptr);
    GroupParams g;
    // A backslash would make the name reach a nested key. The save is refused and not even the
    // partial key "a" is created.
    g.group = "a\\b";
    EXPECT_FALSE(saveGroupParams(s, g));
    EXPECT_FALSE(world.registry.exists(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\a")));
}

TEST_F(ServiceRegistry, RemovingAGroupDeletesItsKeyInEveryInstance) {
    FakeService* s = world.add("VPNSSL_SERVER", "s");
    ASSERT_NE(s, nullptr);
    GroupParams g;
    g.group = "staff";
    ASSERT_TRUE(runCommand("VPNSSL_SERVER.0", "SET_GROUP_CONFIG", textOf(g)).result);
    // Removing the group clears both the in-memory entry and the instance's registry subkey.
    removeGroupFromAllServices("staff");
    EXPECT_EQ(s->groupParams()->count(), 0);
    EXPECT_FALSE(world.registry.exists(world.cfg("VPNSSL_SERVER.0\\_GROUP_PARAMS\\staff")));
}

}  // namespace
