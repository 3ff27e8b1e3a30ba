// The firewall's COM objects as the system offers them (under Wine they store nothing and
// cannot list): one opened collection is used from several connection threads, so every
// thread that touches it joins the multithreaded apartment, and none is left in a
// single-threaded one.
#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>
#include <thread>
#include <vector>

#include "vpn/nethelper/win/FirewallRules.h"

namespace {

// The thread's apartment as a new request to join the multithreaded one finds it.
HRESULT joinAgain() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    return hr;
}

}  // namespace

TEST(ComFirewall, EveryThreadThatTouchesTheCollectionIsInTheMultithreadedApartment) {
    std::unique_ptr<FirewallRules> rules;
    HRESULT opener = E_FAIL, user = E_FAIL, closer = E_FAIL;
    std::thread([&] {
        rules = openComFirewallRules();
        opener = joinAgain();
    }).join();
    ASSERT_TRUE(rules->isOpen());
    EXPECT_EQ(opener, S_FALSE) << "the opening thread stays in the multithreaded apartment";
    std::thread([&] {
        FirewallRule r;
        r.name = "CORVANE_VPN_TEST_RULE";
        r.group = "CorvaneVPN";
        (void)rules->add(r);   // under Wine the profile types cannot be read: refused
        EXPECT_TRUE(rules->remove("CORVANE_VPN_TEST_RULE"));
        user = joinAgain();
    }).join();
    EXPECT_EQ(user, S_FALSE);
    std::thread([&] {
        rules.reset();
        closer = joinAgain();
    }).join();
    EXPECT_EQ(closer, S_FALSE);
}

TEST(ComFirewall, AThreadInASingleThreadedApartmentIsRefusedTheCollection) {
    std::thread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        std::unique_ptr<FirewallRules> rules = openComFirewallRules();
        EXPECT_FALSE(rules->isOpen());
        std::vector<std::string> names;
        EXPECT_FALSE(rules->listGroup("CorvaneVPN", names));
        rules.reset();
        ::CoUninitialize();
    }).join();
}
