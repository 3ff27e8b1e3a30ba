/*
 * Checks the recursive lock's per-thread hold count and its scoped release helper. Each lock or
 * successful try_lock adds a level for the calling thread, and heldLevels reports only that
 * thread's levels. A CriticalSectionRelease gives up all of the caller's levels for its scope and
 * takes the same number back when the scope ends. Other threads, joined at once or paced with
 * events, probe whether the section is free.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/sys/win/Handles.h"

TEST(CriticalSection, HeldLevelsCountsOnlyTheCallingThreadsLevels) {
    CriticalSection section;
    EXPECT_EQ(section.heldLevels(), 0);
    section.lock();
    ASSERT_TRUE(section.try_lock());
    EXPECT_EQ(section.heldLevels(), 2);
    int seenByOther = -1;
    // The other thread reads 0 while this one holds 2 levels, because the count is kept per
    // thread.
    std::thread([&] { seenByOther = section.heldLevels(); }).join();
    EXPECT_EQ(seenByOther, 0);
    section.unlock();
    EXPECT_EQ(section.heldLevels(), 1);
    section.unlock();
    EXPECT_EQ(section.heldLevels(), 0);
}

TEST(CriticalSection, ReleaseLeavesEveryLevelForOtherThreadsAndTakesThemAllBack) {
    CriticalSection section;
    section.lock();
    section.lock();
    section.lock();
    {
        CriticalSectionRelease released(section);
        EXPECT_EQ(section.heldLevels(), 0);
        bool otherGot = false;
        std::thread([&] {
            otherGot = section.try_lock();
            if (otherGot) section.unlock();
        }).join();
        EXPECT_TRUE(otherGot);
    }
    EXPECT_EQ(section.heldLevels(), 3);
    bool otherGot = true;
    // With all three levels back, another thread's try_lock fails, so that thread has nothing to
    // unlock.
    std::thread([&] { otherGot = section.try_lock(); }).join();
    EXPECT_FALSE(otherGot);
    for (int i = 0; i < 3; ++i) section.unlock();
}

TEST(CriticalSection, ReleaseByAThreadThatHoldsNothingLeavesTheOwnersHold) {
    CriticalSection section;
    // Manual-reset events, created unset, pace the owner thread against the main thread; the 20000
    // ms waits keep a stuck run from blocking forever.
    UniqueHandle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(held.valid());
    ASSERT_TRUE(done.valid());
    int ownerLevelsAfter = -1;
    std::thread owner([&] {
        section.lock();
        SetEvent(held.get());
        WaitForSingleObject(done.get(), 20000);
        ownerLevelsAfter = section.heldLevels();
        section.unlock();
    });
    ASSERT_EQ(WaitForSingleObject(held.get(), 20000), WAIT_OBJECT_0);
    { CriticalSectionRelease released(section); }
    EXPECT_EQ(section.heldLevels(), 0);
    EXPECT_FALSE(section.try_lock());   // still the owner's
    SetEvent(done.get());
    owner.join();
    // The owner still holds its single level after the other thread's empty release.
    EXPECT_EQ(ownerLevelsAfter, 1);
}
