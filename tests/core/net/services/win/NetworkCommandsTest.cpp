/*
 * Tests the network configuration commands of handleNetworkCommand, and the address blocks that
 * addDeniedIp adds, against a configuration stored under a test registry key. SetUp loads the
 * configuration from that key and TearDown closes it. Commands go in as a word and serialized
 * request text. current() copies the installed NetworkParams, so each check sees one state. The
 * tests cover networks and firewall rules being set, listed, read and deleted, refused requests
 * and their texts, registry writes that fail, observers, a reload, expiring blocks and many
 * writers at once. The last test checks connectToAddress and connectToHost over the socket layer
 * alone.
 */
#include "core/net/win/NetworkConfigStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/win/MachineKey.h"
#include "core/net/NetworkCid.h"
#include "core/net/NetworkTestRecords.h"
#include "core/net/services/win/NetWorld.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "core/service/win/RunningServices.h"
#include "support/TestAddress.h"

namespace {

constexpr auto addr = testsupport::ipv4;

using nettest::network;
using nettest::Outcome;

// Runs one command and gives its outcome: the result flag, the reply text and the error text.
Outcome run(const char* word, const std::string& request = "") {
    return nettest::runWith(handleNetworkCommand, word, request);
}

// Two overloads so that both named records and temporaries built in place can be serialized.
std::string textOf(ParamLoader& record) { return StringSerializer::toText(record).c_str(); }
std::string textOf(ParamLoader&& record) { return StringSerializer::toText(record).c_str(); }

// Fails the test, naming the text, when the reply does not load into the record.
void parse(const std::string& text, ParamLoader& record) {
    StringSerializer reader{RcString(text.c_str())};
    EXPECT_TRUE(reader.load(record)) << text;
}

// Builds a rule with only id, name, remote address and mask set; every other field keeps its
// default.
FirewallRule rule(int id, const char* name, uint32_t ip = 0, uint32_t mask = 0) {
    FirewallRule r;
    r.id = id;
    r.name = name;
    r.remoteIp = ip;
    r.remoteMask = mask;
    return r;
}

class CountingObserver : public NetConfigObserver {
public:
    // Leaves the observer list when destroyed, so notifications after the test no longer reach it.
    ~CountingObserver() override { leaveNetConfigObservers(); }
    void onNetConfigChanged() override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

class NetworkCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.createKey("cfg4");
        setServiceRegistryPlace(HKEY_CURRENT_USER, registry.abs("cfg4").c_str());
        loadNetworkConfig();
    }
    void TearDown() override {
        closeNetworkConfig();
        setServiceRegistryPlace(HKEY_LOCAL_MACHINE, kCfgRoot);
    }
    // Copies the configuration installed at this moment, or gives a default NetworkParams when
    // none is installed, so later installs cannot change what the test checks.
    std::unique_ptr<NetworkParams> current() {
        NetworkParamsRef ref;
        return std::unique_ptr<NetworkParams>(ref ? new NetworkParams(*ref.get()) : new NetworkParams());
    }

    NetWorld world;
    TestRegistryRoot registry;
};

TEST_F(NetworkCommandsTest, ListsOfAnEmptyConfigurationHoldOnlyExtern) {
    Outcome out = run("LIST_NETWORKS");
    ASSERT_TRUE(out.result);
    StringListParam names;
    parse(out.reply, names);
    ASSERT_EQ(names.strings.count(), 1);
    // $EXTERN$ is listed even when nothing has been stored.
    EXPECT_STREQ(names.strings[0]->value.c_str(), "$EXTERN$");
    out = run("LIST_ALLOWED_NETWORKS");
    ASSERT_TRUE(out.result);
    NetworkAddressList list;
    parse(out.reply, list);
    ASSERT_EQ(list.netList.count(), 1);
    // Records are compared through their serialized text.
    EXPECT_EQ(textOf(std::move(*list.netList[0])), textOf(network("$EXTERN$", 0, 0, 0, 1)));
}

TEST_F(NetworkCommandsTest, NetworksAreSetSortedListedReadAndDeleted) {
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1))).result);
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("dmz", 0, addr(192, 168, 5, 0), addr(255, 255, 255, 0), 1))).result);
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("printer", 2, addr(10, 0, 0, 7), 0, 2))).result);
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("bad", 2, addr(10, 0, 0, 8), 0, 0))).result);
    // Overwriting keeps one entry of the name.
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 255, 0, 0), 1))).result);

    StringListParam names;
    parse(run("LIST_NETWORKS").reply, names);
    // LIST_NETWORKS names dmz, lan and $EXTERN$ only: the type-2 entries printer and bad are not
    // among them, and lan, set twice, appears once.
    ASSERT_EQ(names.strings.count(), 3);
    EXPECT_STREQ(names.strings[0]->value.c_str(), "dmz");
    EXPECT_STREQ(names.strings[1]->value.c_str(), "lan");
    EXPECT_STREQ(names.strings[2]->value.c_str(), "$EXTERN$");
    NetworkAddressList allowed;
    parse(run("LIST_ALLOWED_NETWORKS").reply, allowed);
    ASSERT_EQ(allowed.netList.count(), 4);   // printer, dmz, lan, $EXTERN$ (the block is left out)
    // printer comes first in the allowed list, ahead of dmz and lan although it was set after
    // them.
    EXPECT_STREQ(allowed.netList[0]->name.c_str(), "printer");

    Outcome got = run("GET_NETWORK", textOf(StringParam(RcString("lan"))));
    ASSERT_TRUE(got.result);
    // GET_NETWORK returns the second lan, with mask 255.255.0.0.
    EXPECT_EQ(got.reply, textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 255, 0, 0), 1)));

    EXPECT_TRUE(run("DEL_NETWORK", textOf(StringParam(RcString("lan")))).result);
    // Deleting a network writes a global log line with its address, 10.0.0.0.
    EXPECT_NE(world.log("global.log").find(" I SYS: Liberando regra para o IP 10.0.0.0 ()"), std::string::npos);
    EXPECT_EQ(current()->netList.find("lan"), nullptr);
}

TEST_F(NetworkCommandsTest, SetConfigChangesTheSwitchesAndKeepsTheListsAndRules) {
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1))).result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(0, "web"))).result);
    NetworkParams request;
    request.enableCid = 0;
    request.psThreshold = 33;
    *request.netList.add() = network("other", 2, addr(1, 2, 3, 4), 0, 1);
    // SET_CONFIG takes only the switches. enableCid and psThreshold change, but the request's
    // network "other" is dropped, and the stored lan and rule stay.
    Outcome out = run("SET_CONFIG", textOf(std::move(request)));
    ASSERT_TRUE(out.result);
    auto now = current();
    EXPECT_EQ(now->enableCid, 0);
    EXPECT_EQ(now->psThreshold, 33);
    ASSERT_EQ(now->netList.count(), 1);
    EXPECT_STREQ(now->netList[0]->name.c_str(), "lan");
    ASSERT_EQ(now->fwRules.count(), 1);
    // The line readers follow the configuration's ENABLE_CID.
    EXPECT_EQ(networkEnableCid(), 0);
    EXPECT_EQ(run("GET_CONFIG").reply, textOf(*now));
    // LIST_NETWORKS_PARAMS replies with the same text as GET_CONFIG.
    EXPECT_EQ(run("LIST_NETWORKS_PARAMS").reply, run("GET_CONFIG").reply);
}

TEST_F(NetworkCommandsTest, FirewallRulesKeepTheirIdEqualToTheirPosition) {
    // A new rule whose id lies beyond the end is appended and given its position as id: the first
    // rule's 5 becomes 0, then b's 9 becomes 1 and c's 9 becomes 2.
    Outcome appended = run("SET_FWRULE", textOf(rule(5, "a", addr(10, 1, 2, 3), addr(255, 255, 0, 0))));
    ASSERT_TRUE(appended.result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(9, "b"))).result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(9, "c"))).result);
    auto now = current();
    ASSERT_EQ(now->fwRules.count(), 3);
    EXPECT_EQ(now->fwRules[0]->id, 0);
    EXPECT_EQ(now->fwRules[0]->remoteIp, addr(10, 1, 0, 0));
    EXPECT_EQ(now->fwRules[2]->id, 2);
    // Removing the first moves the others up; a later change by ID reaches the right rule.
    EXPECT_TRUE(run("DEL_FWRULE", textOf(IntParam(0))).result);
    // After a is deleted, b is rule 0 and c is rule 1, so id 1 replaces c with c2.
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(1, "c2"))).result);
    now = current();
    ASSERT_EQ(now->fwRules.count(), 2);
    EXPECT_STREQ(now->fwRules[0]->name.c_str(), "b");
    EXPECT_EQ(now->fwRules[0]->id, 0);
    EXPECT_STREQ(now->fwRules[1]->name.c_str(), "c2");
    EXPECT_EQ(now->fwRules[1]->id, 1);
}

// A command word, its request text and the exact error text it must return.
struct ErrorCase {
    const char* word;
    std::string request;
    const char* text;
};

TEST_F(NetworkCommandsTest, RefusedRequestsAndTheirTexts) {
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(0, "only"))).result);
    // 0x800000 and 8388608 are the same id: SET_FWRULE refuses it as invalid while DEL_FWRULE
    // answers with its own text. DEL_FWRULE 1 fails because only rule 0 exists, and the lowercase
    // get_config shows that command words are matched case-sensitively.
    const ErrorCase cases[] = {
        {"SET_CONFIG", "<NETWORK_PARAMS", "Parâmetros de configuração inválidos\n"},
        {"GET_NETWORK", "", "Parâmetros inválidos"},
        {"GET_NETWORK", textOf(StringParam(RcString("nenhuma"))), "Rede inexistente"},
        {"SET_NETWORK", "<NET_ADDRESS>", "Parâmetros inválidos"},
        {"DEL_NETWORK", "", "Parâmetros inválidos"},
        {"DEL_NETWORK", textOf(StringParam(RcString("nenhuma"))), "Rede inexistente"},
        {"SET_FWRULE", textOf(rule(-1, "x")), "Parâmetros inválidos"},
        {"SET_FWRULE", textOf(rule(0x800000, "x")), "Parâmetros inválidos"},
        {"SET_FWRULE", "", "Parâmetros inválidos"},
        {"DEL_FWRULE", textOf(IntParam(-1)), "Parâmetros inválidos"},
        {"DEL_FWRULE", textOf(IntParam(8388608)), "Regras internas de firewall não podem ser alteradas"},
        {"DEL_FWRULE", textOf(IntParam(1)), "Regra de firewall inexistente"},
        {"DEL_FWRULE", "", "Parâmetros inválidos"},
        {"get_config", "", "Comando não reconhecido"},
        {"REBOOT", "", "Comando não reconhecido"},
    };
    for (const ErrorCase& c : cases) {
        const Outcome out = run(c.word, c.request);
        EXPECT_FALSE(out.result) << c.word << " " << c.request;
        EXPECT_EQ(out.text, c.text) << c.word << " " << c.request;
    }
    // None of the refused requests changed the rules: the one set at the start is still the only
    // one.
    EXPECT_EQ(current()->fwRules.count(), 1);
    // LIST_FWRULES and GET_FWRULE succeed even with an empty reply.
    for (const char* quiet : {"LIST_FWRULES", "GET_FWRULE"}) {
        const Outcome out = run(quiet);
        EXPECT_TRUE(out.result);
        EXPECT_EQ(out.reply, "");
    }
    const Outcome list = run("GET_IPLIST");
    EXPECT_TRUE(list.result);
    // The GET_IPLIST reply carries a NET_ADDRESS_LIST record.
    EXPECT_NE(list.reply.find("NET_ADDRESS_LIST"), std::string::npos);
}

// A change whose registry write fails is in force but would be lost at the next start:
// the reply says so.
TEST_F(NetworkCommandsTest, AChangeThatCannotBeStoredStaysInForceAndItsReplyFails) {
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1))).result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(0, "r0"))).result);
    // Starting point: network lan and rules r0 and r1, all stored.
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(1, "r1"))).result);
    NetworkParams switches;
    switches.psThreshold = 44;
    const struct {
        const char* word;
        std::string request;
        bool (*inForce)(const NetworkParams& now);
    } cases[] = {
        {"SET_CONFIG", textOf(switches), [](const NetworkParams& n) { return n.psThreshold == 44; }},
        {"SET_NETWORK", textOf(network("dmz", 2, addr(10, 0, 0, 9), 0, 1)),
         [](const NetworkParams& n) { return n.netList.find("dmz") != nullptr; }},
        {"DEL_NETWORK", textOf(StringParam(RcString("lan"))),
         [](const NetworkParams& n) { return n.netList.find("lan") == nullptr; }},
        {"SET_FWRULE", textOf(rule(9, "r2")), [](const NetworkParams& n) { return n.fwRules.count() == 3; }},
        {"DEL_FWRULE", textOf(IntParam(0)),
         [](const NetworkParams& n) { return n.fwRules.count() == 2 && n.fwRules[0]->name == "r1"; }},
    };
    {
        // While the guard lives, the store's registry write fails. Each command still installs its
        // change (inForce holds), but reports failure with the storage text.
        StrategyGuard refused(RegistryKey::RenameStrategy::Refuse);
        for (const auto& c : cases) {
            const Outcome out = run(c.word, c.request);
            EXPECT_FALSE(out.result) << c.word;
            EXPECT_EQ(out.text, "Não foi possível gravar a configuração de rede") << c.word;
            EXPECT_TRUE(c.inForce(*current())) << c.word;
        }
    }
    // What the registry holds is the configuration from before the failed writes.
    closeNetworkConfig();
    loadNetworkConfig();
    auto stored = current();
    // The failed SET_CONFIG left the stored psThreshold at its default.
    EXPECT_EQ(stored->psThreshold, NetworkParams().psThreshold);
    ASSERT_EQ(stored->netList.count(), 1);
    EXPECT_STREQ(stored->netList[0]->name.c_str(), "lan");
    // Both rules r0 and r1 are still stored, although DEL_FWRULE removed r0 from the configuration
    // in force.
    EXPECT_EQ(stored->fwRules.count(), 2);
    // The failed writes left no temporary key under cfg4.
    EXPECT_FALSE(hasTemporaryKey(registry.subkeys("cfg4")));
}

TEST_F(NetworkCommandsTest, ObserversAreToldOfEveryInstalledConfiguration) {
    CountingObserver observer;
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1))).result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(0, "r"))).result);
    EXPECT_FALSE(run("DEL_NETWORK", textOf(StringParam(RcString("nenhuma")))).result);
    addDeniedIp("MANAGER", "tentativas", addr(10, 9, 9, 9), 0, 60);
    // Three calls: the two commands that succeeded and the block. The refused DEL_NETWORK
    // installed nothing and told no one.
    EXPECT_EQ(observer.calls.load(), 3);
}

TEST_F(NetworkCommandsTest, EnableLogStaysOnlyWithANetworkCommandInTheScheduler) {
    NetworkParams on;
    on.enableLog = true;
    EXPECT_TRUE(run("SET_CONFIG", textOf(on)).result);
    // enableLog is stored off unless the scheduler holds an entry whose name starts with N:; the
    // X:other entry below does not count.
    EXPECT_FALSE(current()->enableLog);
    registry.setString("cfg4\\Scheduler", "X:other", "1");
    EXPECT_TRUE(run("SET_CONFIG", textOf(on)).result);
    EXPECT_FALSE(current()->enableLog);
    registry.setString("cfg4\\Scheduler", "N:daily", "1");
    EXPECT_TRUE(run("SET_CONFIG", textOf(on)).result);
    EXPECT_TRUE(current()->enableLog);
}

TEST_F(NetworkCommandsTest, ChangedConfigurationIsLoadedAgainAfterARestart) {
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("lan", 0, addr(10, 0, 0, 0), addr(255, 0, 0, 0), 1))).result);
    EXPECT_TRUE(run("SET_NETWORK", textOf(network("host", 2, addr(10, 0, 0, 3), 0, 2))).result);
    EXPECT_TRUE(run("SET_FWRULE", textOf(rule(0, "r"))).result);
    closeNetworkConfig();
    // Closing removes the installed configuration, so the reload must come from the registry.
    EXPECT_FALSE(hasNetworkParams());
    loadNetworkConfig();
    auto now = current();
    ASSERT_EQ(now->netList.count(), 2);
    // After the reload the list is sorted again, so host comes before lan.
    EXPECT_STREQ(now->netList[0]->name.c_str(), "host");
    ASSERT_EQ(now->fwRules.count(), 1);
    EXPECT_STREQ(now->fwRules[0]->name.c_str(), "r");
}

TEST_F(NetworkCommandsTest, BlocksAreNamedBySecondReplacedByAddressAndRemovedWhenTheyRunOut) {
    // The block counter is process-wide: a second that no other test blocks in starts it at 1.
    NetWorld::now = 1700050000;
    addDeniedIp("MANAGER", "a", addr(10, 0, 0, 1), 0, 60);
    addDeniedIp("MANAGER", "b", addr(10, 0, 0, 2), 0, 120);
    addDeniedIp("MANAGER", "c", 0, 0, 60);                       // never blocked
    addDeniedIp("MANAGER", "d", addr(127, 0, 0, 1), 0, 60);      // never blocked
    auto now = current();
    ASSERT_EQ(now->netList.count(), 2);
    const std::string first = now->netList[0]->name.c_str(), second = now->netList[1]->name.c_str();
    EXPECT_EQ(first.rfind("IP NEGADO ", 0), 0u);
    // Within one second the counter numbers the blocks, so the two names end in -1 and -2.
    EXPECT_EQ(first.substr(first.size() - 2), "-1");
    EXPECT_EQ(second.substr(second.size() - 2), "-2");
    // A block is a type-2 entry with control 0, expiring 60 s after now, and its creator is the
    // caller.
    EXPECT_EQ(now->netList[0]->control, 0);
    EXPECT_EQ(now->netList[0]->type, 2);
    EXPECT_EQ(now->netList[0]->expirationTime, static_cast<int32_t>(NetWorld::now + 60));
    EXPECT_STREQ(now->netList[0]->creator.c_str(), "MANAGER");
    NetWorld::now += 1;
    // Blocking an address already blocked renews its entry in place. The count stays 2, the
    // comment and expiry are replaced, and the name keeps its -1.
    addDeniedIp("MANAGER", "again", addr(10, 0, 0, 1), 0, 300);
    now = current();
    ASSERT_EQ(now->netList.count(), 2);
    const NetworkAddress* renewed = nullptr;
    for (int i = 0; i < now->netList.count(); ++i)
        if (now->netList[i]->address == addr(10, 0, 0, 1)) renewed = now->netList[i];
    ASSERT_NE(renewed, nullptr);
    EXPECT_STREQ(renewed->comment.c_str(), "again");
    EXPECT_EQ(renewed->expirationTime, static_cast<int32_t>(NetWorld::now + 300));
    EXPECT_EQ(std::string(renewed->name.c_str()).substr(renewed->name.length() - 2), "-1");
    // The address whose block ran out is found no more and is removed by the next pass.
    NetWorld::now += 200;
    NetworkAddress found;
    EXPECT_FALSE(findNetworkForIp(addr(10, 0, 0, 2), found));
    EXPECT_TRUE(findNetworkForIp(addr(10, 0, 0, 1), found));
    // The pass removes only the ended block and logs it with its comment b; a second pass finds
    // nothing more.
    EXPECT_EQ(removeExpiredBlocks(), 1);
    EXPECT_EQ(current()->netList.count(), 1);
    EXPECT_NE(world.log("global.log").find(" I MANAGER: Liberando regra para o IP 10.0.0.2 (b)"), std::string::npos);
    EXPECT_EQ(removeExpiredBlocks(), 0);
}

TEST_F(NetworkCommandsTest, BlocksFromManyThreadsAndCommandsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) addDeniedIp("MANAGER", "x", addr(10, 1, t, i + 1), 0, 600);
        });
    threads.emplace_back([] {
        for (int i = 0; i < 10; ++i) {
            const std::string name = "net" + std::to_string(i);
            run("SET_NETWORK", textOf(network(name.c_str(), 0, addr(172, 16, i, 0), addr(255, 255, 255, 0), 1)));
        }
    });
    for (std::thread& t : threads) t.join();
    // 4 threads of 10 blocks each, plus 10 networks, make 50 entries; the concurrent changes must
    // not overwrite one another.
    EXPECT_EQ(current()->netList.count(), 50);
}

}  // namespace

#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SocketLayer.h"
#include "support/win/TestSockets.h"

namespace {

TEST(NetworkConnect, ConnectsToAnAddressOrHostAndGivesNoneOnFailure) {
    initSocketLayer(1);
    sockaddr_in where;
    SOCKET listener = testsupport::listenOnLoopback(where, 2);
    const uint16_t port = ntohs(where.sin_port);
    CV_IPv4Socket* byAddress = connectToAddress(htonl(INADDR_LOOPBACK), port, 0x85);
    ASSERT_NE(byAddress, nullptr);
    EXPECT_EQ(byAddress->type(), SOCK_STREAM);
    // The flags passed in, 0x85, are kept on the socket as given.
    EXPECT_EQ(byAddress->flags(), 0x85u);
    delete byAddress;
    CV_IPv4Socket* byHost = connectToHost("127.0.0.1", port, 0);
    EXPECT_NE(byHost, nullptr);
    delete byHost;
    ::closesocket(listener);
    // With the listener closed the connect fails and null is returned; an empty host name gives
    // null as well.
    EXPECT_EQ(connectToAddress(htonl(INADDR_LOOPBACK), port, 0), nullptr);   // nobody listens now
    EXPECT_EQ(connectToHost("", port, 0), nullptr);
    shutdownSocketLayer();
}

}  // namespace
