// The process's virtual adapter: its activation by the first user (driver tool, adapter
// reset, binds to 10.234.234.1), what later users see while that runs, the firewall group
// and the NAT peer's ARP entry, and the stop by the last user.
#include "vpn/nethelper/win/VpnAdapter.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <thread>

#include "vpn/nethelper/win/NethelperWorld.h"
#include "support/TestWait.h"
#include "vpn/nethelper/VirtualAdapter.h"
#include "vpn/nethelper/win/VpnNethelperWindows.h"
#include "vpn/nethelper/win/WindowsFirewall.h"

using namespace testsupport;
using Strings = std::vector<std::string>;

namespace {

FirewallRule rule(const char* name, const char* group) {
    FirewallRule r;
    r.name = name;
    r.group = group;
    return r;
}

bool activate(RcString& error) { return vpnadapter::activate(error); }

}  // namespace

TEST(VpnAdapter, TheFirstUserResetsTheListedAdapterEmptiesTheGroupAndFixesThePeersArpEntry) {
    NethelperWorld w;
    w.firewall.addExisting(rule("OLD", "CorvaneVPN"));
    w.firewall.addExisting(rule("OLD", "CorvaneVPN"));
    w.firewall.addExisting(rule("KEEP", "corvanevpn"));
    w.firewall.addExisting(rule("OTHER", "Outro"));
    w.firewall.addExisting(rule("OLD", "Outro"));
    RcString error;
    ASSERT_TRUE(activate(error)) << error.c_str();
    EXPECT_EQ(error, "");
    EXPECT_EQ(w.tools(), (Strings{"verify", "disable", "enable"}));
    EXPECT_EQ(w.pauses, (std::vector<DWORD>{1000}));
    EXPECT_EQ(w.reads.udpBinds.load(), 1);
    EXPECT_EQ(vpnadapter::status().users, 1);
    EXPECT_EQ(vpnadapter::status().state, 1);
    // Each name counted in the group goes as often as it was counted; other groups stay.
    EXPECT_EQ(w.firewall.events(), (Strings{"open", "list CorvaneVPN", "remove OLD", "remove OLD"}));
    ASSERT_EQ(w.firewall.rules().size(), 3u);
    EXPECT_EQ(w.firewall.rules()[0].name, "KEEP");
    EXPECT_EQ(w.arpLog(), "arp -s 10.234.234.2 02-50-f2-80-50-01\r\n");
    ASSERT_NE(vpnadapter::firewall(), nullptr);
}

TEST(VpnAdapter, UnderTheOldCaptureDeviceNeitherFirewallNorArpEntry) {
    NethelperWorld w("flowshim");
    RcString error;
    ASSERT_TRUE(activate(error)) << error.c_str();
    EXPECT_TRUE(w.firewall.events().empty());
    EXPECT_EQ(w.arpLog(), "");
    EXPECT_EQ(vpnadapter::firewall(), nullptr);
}

TEST(VpnAdapter, AnAdapterThatIsNotListedIsEnabledWithoutAReset) {
    NethelperWorld w;
    InterfaceEntryRow plain;
    plain.physicalLength = 6;
    w.reads.setInterfaceEntry(simhost::kAdapterIndex, plain);
    RcString error;
    ASSERT_TRUE(activate(error));
    EXPECT_EQ(w.tools(), (Strings{"verify", "enable"}));
}

TEST(VpnAdapter, FailuresAndTheirTexts) {
    struct Case {
        const char* what;
        bool verify;
        std::deque<bool> enables;
        bool loopbackPresent;
        bool activated;
        const char* error;
        Strings tools;
        size_t binds;
        size_t pauses;
    } cases[] = {
        {"not installed", false, {}, true, false, "The VPN adapter is not installed", {"verify"}, 0, 0},
        {"never enabled", true, {false, false, false}, true, false, "VPN adapter could not be activated",
         {"verify", "disable", "enable", "disable", "enable", "disable", "enable"}, 0, 3},
        {"enabled on the second attempt", true, {false, true}, true, true, "",
         {"verify", "disable", "enable", "disable", "enable"}, 1, 2},
        {"the loopback address never appears", true, {}, false, false,
         "Loopback IP (10.234.234.1) does not exist in the system",
         {"verify", "disable", "enable", "disable", "enable", "disable", "enable"}, 30, 30},
    };
    for (const Case& c : cases) {
        NethelperWorld w;
        w.verifyAnswer = c.verify;
        w.enableAnswers = c.enables;
        if (!c.loopbackPresent) w.reads.removeAddress(vpnadapter::kLoopbackAddress);
        RcString error = "antes";
        EXPECT_EQ(activate(error), c.activated) << c.what;
        if (!c.activated) {
            EXPECT_EQ(error, c.error) << c.what;
        }
        EXPECT_EQ(w.tools(), c.tools) << c.what;
        EXPECT_EQ(size_t(w.reads.udpBinds.load()), c.binds) << c.what;
        EXPECT_EQ(w.pauseCount(), c.pauses) << c.what;
        EXPECT_EQ(vpnadapter::status().users, c.activated ? 1 : 0) << c.what;
        EXPECT_EQ(vpnadapter::status().state, c.activated ? 1 : 0) << c.what;
    }
}

TEST(VpnAdapter, ASocketThatCannotBeMadeLeavesItsTextUntilTheLastAttemptEnds) {
    NethelperWorld w;
    w.reads.failUdpSocket = true;
    RcString error;
    EXPECT_FALSE(activate(error));
    EXPECT_EQ(error, "Loopback IP (10.234.234.1) does not exist in the system");
    EXPECT_EQ(w.reads.udpBinds.load(), 30);
}

// A failed activation gives back its count and leaves the adapter inactive: the next one
// runs afresh and can succeed.
TEST(VpnAdapter, AFailedActivationDoesNotBlockTheNextOne) {
    NethelperWorld w;
    w.verifyAnswer = false;
    RcString error;
    ASSERT_FALSE(activate(error));
    EXPECT_EQ(vpnadapter::status().users, 0);
    EXPECT_EQ(vpnadapter::status().state, 0);
    w.verifyAnswer = true;
    error = RcString();
    EXPECT_TRUE(activate(error)) << error.c_str();
    EXPECT_EQ(vpnadapter::status().users, 1);
    EXPECT_EQ(w.tools(), (Strings{"verify", "verify", "disable", "enable"}));
}

TEST(VpnAdapter, ALaterCallerBeforeTheListingWaitsAndSharesTheOutcome) {
    for (bool succeeds : {true, false}) {
        NethelperWorld w;
        w.verifyAnswer = succeeds;
        Gate verifying;
        w.duringTool = [&](int command) {
            if (command == vpnadapter::kToolVerify) verifying.pass();
        };
        RcString firstError, secondError;
        std::atomic<bool> firstDone{false}, secondDone{false}, first{false}, second{false};
        std::thread a([&] {
            first = activate(firstError);
            firstDone = true;
        });
        ASSERT_TRUE(verifying.waitArrival());
        std::thread b([&] {
            second = activate(secondError);
            secondDone = true;
        });
        ASSERT_TRUE(waitUntil([] { return vpnadapter::status().users == 2; }, 5000));
        ::Sleep(200);
        EXPECT_FALSE(secondDone.load()) << "the second caller waits for the first one's outcome";
        verifying.open();
        a.join();
        b.join();
        EXPECT_EQ(first.load(), succeeds);
        EXPECT_EQ(second.load(), succeeds);
        if (!succeeds) {
            EXPECT_EQ(secondError, "VPN adapter could not be activated");
        }
        EXPECT_EQ(vpnadapter::status().users, succeeds ? 2 : 0);
        const Strings tools = w.tools();
        EXPECT_EQ(std::count(tools.begin(), tools.end(), "verify"), 1) << "one activation for both";
    }
}

TEST(VpnAdapter, ALaterCallerDuringTheAttemptsFailsAtOnceAndOneAfterSuccessSucceedsAtOnce) {
    NethelperWorld w;
    Gate enabling;
    w.duringTool = [&](int command) {
        if (command == vpnadapter::kToolEnable) enabling.pass();
    };
    RcString firstError;
    std::atomic<bool> first{false};
    std::thread a([&] { first = activate(firstError); });
    ASSERT_TRUE(enabling.waitArrival());
    EXPECT_EQ(vpnadapter::status().state, 2);
    RcString error;
    EXPECT_FALSE(activate(error));
    EXPECT_EQ(error, "VPN adapter could not be activated");
    EXPECT_EQ(vpnadapter::status().users, 1) << "the refused caller's count is given back";
    enabling.open();
    a.join();
    ASSERT_TRUE(first.load()) << firstError.c_str();

    w.duringTool = nullptr;
    const size_t toolsBefore = w.tools().size();
    error = RcString();
    EXPECT_TRUE(activate(error));
    EXPECT_EQ(w.tools().size(), toolsBefore) << "nothing runs for a caller after success";
    EXPECT_EQ(vpnadapter::status().users, 2);
}

TEST(VpnAdapter, OnlyTheLastStopDisablesTheAdapterAndClosesTheFirewall) {
    NethelperWorld w;
    RcString error;
    ASSERT_TRUE(activate(error));
    ASSERT_TRUE(activate(error));
    auto fw = vpnadapter::firewall();
    ASSERT_TRUE(fw->addRule(0, "CORVANE_VPN_LOCALIP_RULE", "CorvaneVPN", "VPN IP range", 0, 0, 0, 0));
    fw.reset();
    vpnadapter::stop();
    EXPECT_EQ(w.tools(), (Strings{"verify", "disable", "enable"}));
    EXPECT_EQ(vpnadapter::status().users, 1);
    EXPECT_NE(vpnadapter::firewall(), nullptr);
    vpnadapter::stop();
    EXPECT_EQ(w.tools(), (Strings{"verify", "disable", "enable", "disable"}));
    EXPECT_EQ(vpnadapter::status().users, 0);
    EXPECT_EQ(vpnadapter::status().state, 0);
    EXPECT_EQ(vpnadapter::firewall(), nullptr);
    const Strings events = w.firewall.events();
    EXPECT_EQ(Strings(events.end() - 3, events.end()), (Strings{"list CorvaneVPN", "remove CORVANE_VPN_LOCALIP_RULE", "close"}));
    EXPECT_TRUE(w.firewall.rules().empty());
    vpnadapter::stop();   // no user left: nothing more
    EXPECT_EQ(w.tools().size(), 4u);
}

TEST(VpnAdapter, AStopWhoseDisableFailsLeavesTheAdapterActiveForTheNextFirstUser) {
    NethelperWorld w;
    RcString error;
    ASSERT_TRUE(activate(error));
    w.disableAnswer = false;
    vpnadapter::stop();
    EXPECT_EQ(vpnadapter::status().state, 1);
    w.disableAnswer = true;
    ASSERT_TRUE(activate(error));
    EXPECT_EQ(w.tools(), (Strings{"verify", "disable", "enable", "disable", "verify", "disable", "enable"}))
        << "a first user activates again";
}

// The stop of the last user drops the firewall while a helper is still adding its rule:
// the helper's rule goes in, and the firewall closes after it.
TEST(VpnAdapter, TheFirewallOutlivesTheStopWhileAHelperStillUsesItAndEndsEmpty) {
    // A route's LOCALNET rule and the adapter address's LOCALIP rule, each added while the
    // last user stops.
    struct Case {
        const char* rule;
        std::function<bool(VpnNethelperWindows&)> add;
    } cases[] = {
        {"CORVANE_VPN_LOCALNET_RULE",
         [](VpnNethelperWindows& h) { return h.addRoute(vpnadapter::address(10, 77, 0, 0), vpnadapter::address(255, 255, 0, 0), 0); }},
        {"CORVANE_VPN_LOCALIP_RULE",
         [](VpnNethelperWindows& h) { return h.setAdapterIp(vpnadapter::address(10, 99, 0, 10), vpnadapter::address(255, 255, 255, 255)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        NethelperWorld w;
        RcString error;
        ASSERT_TRUE(activate(error));
        VpnNethelperWindows helper;
        ASSERT_EQ(helper.errorText(), "");
        ASSERT_TRUE(helper.setLocalIf(vpnadapter::address(192, 168, 1, 10), vpnadapter::address(255, 255, 255, 0)));
        Gate adding;
        w.firewall.setBeforeAdd([&](const FirewallRule&) { adding.pass(); });
        std::atomic<bool> added{false};
        std::thread t([&] { added = c.add(helper); });
        ASSERT_TRUE(adding.waitArrival());
        vpnadapter::stop();
        for (const std::string& e : w.firewall.events()) EXPECT_NE(e, "close") << "closed under the helper's feet";
        adding.open();
        t.join();
        EXPECT_TRUE(added.load());
        const Strings events = w.firewall.events();
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(Strings(events.end() - 4, events.end()),
                  (Strings{"add " + std::string(c.rule), "list CorvaneVPN", "remove " + std::string(c.rule), "close"}))
            << "the rule that came in after the stop goes when the helper lets go";
        EXPECT_EQ(w.firewall.openSessions(), 0);
        EXPECT_TRUE(w.firewall.rules().empty());
    }
}

// A stopped firewall's late rule, while the next connection activates the adapter again
// and puts its own rule in: an add under way when the next activation opens its firewall
// ends first (the activation waits for it) and goes with the group the activation empties;
// an add that starts once the next firewall has opened is not made. Either way the late
// rule does not outlive the stop, the running connection keeps its rule, and the next stop
// empties the group.
TEST(VpnAdapter, ALateRuleOfTheStoppedFirewallDoesNotOutliveItAndLeavesTheNextActivationsRulesAlone) {
    for (const bool underWay : {true, false}) {
        SCOPED_TRACE(underWay ? "an add under way as the next firewall opens" : "an add after the next firewall opened");
        NethelperWorld w;
        RcString error;
        ASSERT_TRUE(activate(error));
        VpnNethelperWindows late;
        ASSERT_TRUE(late.setLocalIf(vpnadapter::address(192, 168, 1, 10), vpnadapter::address(255, 255, 255, 0)));
        const uint32_t lateNetwork = vpnadapter::address(10, 77, 0, 0), lateMask = vpnadapter::address(255, 255, 0, 0);
        std::atomic<bool> added{false};
        std::thread adder;
        std::thread activation;
        std::atomic<bool> activated{false};
        Gate adding;
        std::atomic<int> adds{0};
        if (underWay) {
            w.firewall.setBeforeAdd([&](const FirewallRule&) {
                if (adds++ == 0) adding.pass();   // only the late helper's add waits
            });
            adder = std::thread([&] { added = late.addRoute(lateNetwork, lateMask, 0); });
            ASSERT_TRUE(adding.waitArrival());
            vpnadapter::stop();
            activation = std::thread([&] { activated = activate(error); });
            ::Sleep(300);
            EXPECT_FALSE(activated.load()) << "the next firewall opens once the add under way has ended";
            adding.open();
            adder.join();
            activation.join();
            ASSERT_TRUE(activated.load()) << error.c_str();
            EXPECT_TRUE(added.load());
        } else {
            std::shared_ptr<WindowsFirewall> stopped = vpnadapter::firewall();
            ASSERT_NE(stopped, nullptr);
            vpnadapter::stop();
            ASSERT_TRUE(activate(error)) << error.c_str();
            EXPECT_FALSE(stopped->addRule(0, "CORVANE_VPN_LOCALNET_RULE", "CorvaneVPN", "late", 0, 0, lateNetwork,
                                          lateMask));
        }
        {
            VpnNethelperWindows next;
            ASSERT_TRUE(next.setLocalIf(vpnadapter::address(192, 168, 1, 10), vpnadapter::address(255, 255, 255, 0)));
            ASSERT_TRUE(next.addRoute(vpnadapter::address(10, 88, 0, 0), vpnadapter::address(255, 255, 0, 0), 0));
        }
        const auto rulesFor = [&](const char* remote) {
            int n = 0;
            for (const FirewallRule& r : w.firewall.rules()) n += r.remoteAddresses == remote;
            return n;
        };
        EXPECT_EQ(rulesFor("10.77.0.0/255.255.0.0"), 0) << "the stopped firewall's rule did not outlive it";
        EXPECT_EQ(rulesFor("10.88.0.0/255.255.0.0"), 1) << "the running connection keeps its rule";
        vpnadapter::stop();
        EXPECT_TRUE(w.firewall.rules().empty()) << "the next stop empties the group";
        EXPECT_EQ(w.firewall.openSessions(), 0);
    }
}

// The firewall's adds wait for a newer firewall's opening, not for each other: one
// connection's rule that takes long to go in does not hold up another connection's.
TEST(VpnAdapter, OneConnectionsSlowRuleDoesNotHoldUpAnothersRule) {
    NethelperWorld w;
    RcString error;
    ASSERT_TRUE(activate(error)) << error.c_str();
    VpnNethelperWindows slow, other;
    ASSERT_TRUE(slow.setLocalIf(vpnadapter::address(192, 168, 1, 10), vpnadapter::address(255, 255, 255, 0)));
    ASSERT_TRUE(other.setLocalIf(vpnadapter::address(192, 168, 1, 10), vpnadapter::address(255, 255, 255, 0)));
    Gate adding;
    std::atomic<int> adds{0};
    w.firewall.setBeforeAdd([&](const FirewallRule&) {
        if (adds++ == 0) adding.pass();   // only the first add takes long
    });
    std::atomic<bool> slowAdded{false}, otherAdded{false};
    std::thread first([&] { slowAdded = slow.addRoute(vpnadapter::address(10, 77, 0, 0), vpnadapter::address(255, 255, 0, 0), 0); });
    const bool arrived = adding.waitArrival();
    std::thread second([&] { otherAdded = other.addRoute(vpnadapter::address(10, 88, 0, 0), vpnadapter::address(255, 255, 0, 0), 0); });
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(waitUntil([&] { return otherAdded.load(); }, 5000)) << "the other rule waited for the slow one";
    adding.open();
    first.join();
    second.join();
    EXPECT_TRUE(slowAdded.load());
    EXPECT_TRUE(otherAdded.load());
    EXPECT_EQ(w.firewall.rules().size(), 2u);
    vpnadapter::stop();
    EXPECT_TRUE(w.firewall.rules().empty());
}
