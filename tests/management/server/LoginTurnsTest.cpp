#include "management/server/LoginTurns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/TestWait.h"

namespace {

using namespace std::chrono_literals;

TEST(LoginTurns, AnAddressWaitsForItsOwnTurnOnlyAndOtherAddressesGoOn) {
    LoginTurns turns;
    LoginTurns::Turn first = turns.take(0x0A000001);
    ASSERT_TRUE(first.held());

    auto sameAddress = std::async(std::launch::async, [&] { return turns.take(0x0A000001); });
    auto otherAddress = std::async(std::launch::async, [&] {
        LoginTurns::Turn t = turns.take(0x0A000002);
        return t.held();
    });
    ASSERT_EQ(otherAddress.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(otherAddress.get());
    EXPECT_EQ(sameAddress.wait_for(100ms), std::future_status::timeout);

    first.release();
    ASSERT_EQ(sameAddress.wait_for(5s), std::future_status::ready);
    LoginTurns::Turn second = sameAddress.get();
    EXPECT_TRUE(second.held());
    second.release();
    EXPECT_EQ(turns.busyAddresses(), 0u);   // idle addresses leave
}

TEST(LoginTurns, ManyAttemptsOfOneAddressHoldTheTurnOneAtATime) {
    LoginTurns turns;
    std::atomic<int> inside{0}, most{0}, done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                LoginTurns::Turn turn = turns.take(7);
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
            }
            ++done;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(turns.busyAddresses(), 0u);
}

TEST(LoginTurns, ATryIsGivenTheTurnOnlyWhenNoAttemptOfItsAddressHoldsOrAwaitsIt) {
    LoginTurns turns;
    LoginTurns::Turn held = turns.tryTake(1);
    ASSERT_TRUE(held.held());
    EXPECT_FALSE(turns.tryTake(1).held()) << "held";
    EXPECT_TRUE(turns.tryTake(2).held()) << "another address";
    EXPECT_EQ(turns.attemptsOf(1), 1) << "a refused try counts as no attempt";
    auto waiting = std::async(std::launch::async, [&] { return turns.take(1); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return turns.attemptsOf(1) == 2; }, 5000));
    held.release();
    LoginTurns::Turn taken = waiting.get();
    ASSERT_TRUE(taken.held());
    EXPECT_FALSE(turns.tryTake(1).held()) << "held by the attempt that waited";
    taken.release();
    EXPECT_EQ(turns.busyAddresses(), 0u);
    EXPECT_TRUE(turns.tryTake(1).held()) << "free again";
    EXPECT_EQ(turns.busyAddresses(), 0u);
}

TEST(LoginTurns, AMovedTurnIsGivenUpOnce) {
    LoginTurns turns;
    LoginTurns::Turn a = turns.take(1);
    LoginTurns::Turn b = std::move(a);
    EXPECT_FALSE(a.held());
    a.release();                             // nothing held: nothing given up
    EXPECT_EQ(turns.busyAddresses(), 1u);
    b = LoginTurns::Turn();
    EXPECT_EQ(turns.busyAddresses(), 0u);
}

}  // namespace
