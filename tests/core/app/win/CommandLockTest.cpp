/*
 * Checks that commandLock always returns one recursive lock that another thread cannot take while
 * it is held.
 */
#include "core/app/win/CommandLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CommandLock, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection& lock = commandLock();
    EXPECT_EQ(&lock, &commandLock());
    lock.lock();
    // The lock is recursive, so this succeeds and a second unlock is needed.
    EXPECT_TRUE(lock.try_lock());
    bool otherGot = true;
    std::thread other([&]() {
        otherGot = commandLock().try_lock();
        if (otherGot) commandLock().unlock();
    });
    other.join();
    EXPECT_FALSE(otherGot);
    lock.unlock();
    lock.unlock();
}

}  // namespace
