/*
 * Checks that the user base's login and token paths hold up when several threads or the neighbours
 * reach it at once. Each test uses the shared fixture, adds maria in Vendas and installs the
 * default settings. The first test reads the failed-login count from inside the fake's deny
 * callback. The second races four failing login threads against repeated swaps of the settings.
 * The third checks that tokens made from four threads never repeat.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/DottedAddress.h"
#include "UserBaseFixture.h"

namespace {

class AuthenticationLocks : public UserBaseFixture {
protected:
    void SetUp() override {
        UserBaseFixture::SetUp();
        ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
        // Default settings switch failed-login counting on with a threshold of three; a base with
        // no stored settings does not count.
        base->setAuthConfig(UserBaseConfig());
    }
};

TEST_F(AuthenticationLocks, BlockingRunsWithoutTheFailedLoginLockHeld) {
    // The network configuration's save takes other locks and may come back to the user
    // base; the failed-login lock must be free by then.
    int countSeenWhileBlocking = -1;
    // onDeny runs inside denyAddress, so this read happens while the block is being applied; the
    // test needs it to return, and it must already see the count reset to 0.
    env.onDeny = [&](uint32_t address) { countSeenWhileBlocking = base->failedLoginCount(address); };
    // Three different wrong passwords reach the threshold of three, so only the third failure
    // applies a block.
    for (const char* pw : {"a", "b", "c"}) EXPECT_FALSE(base->authenticateUser("maria", pw, 0x0A0A0A0A, "MANAGER", nullptr));
    ASSERT_EQ(env.denied.size(), 1u);
    EXPECT_EQ(countSeenWhileBlocking, 0);
}

TEST_F(AuthenticationLocks, TurningCountingOffWhileLoginsFailIsSafe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> logins;
    for (int t = 0; t < 4; ++t)
        logins.emplace_back([&, t] {
            // Each thread fails from its own address, so the counts and any blocks of the four
            // threads stay apart.
            uint32_t address = 0x0A000001u + static_cast<uint32_t>(t);
            int i = 0;
            while (!stop) {
                // A new password on each try, since an identical retry is not counted again.
                RcString pw(i++);
                (void)base->authenticateUser("maria", pw.c_str(), address, "MANAGER", nullptr);
                (void)base->failedLoginCount(address);
            }
        });
    UserBaseConfig on, off;
    // A threshold this high never blocks during the test, and 0 turns counting off; alternating
    // them 300 times swaps the settings while the threads are counting.
    on.blockBadLogins = 1000000;
    off.blockBadLogins = 0;
    for (int i = 0; i < 300; ++i) base->setAuthConfig(i % 2 ? on : off);
    stop = true;
    for (auto& th : logins) th.join();
    // The sanitizer build catches a cache used after it was freed.
}

TEST_F(AuthenticationLocks, TokensFromManyThreadsAreDistinct) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> ids(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) ids[t].push_back(base->createToken("maria", "MANAGER").c_str());
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    // 4 threads of 200 tokens each give 800 ids, and the set keeps all 800 only if none repeats.
    EXPECT_EQ(all.size(), 800u);
}

}  // namespace
