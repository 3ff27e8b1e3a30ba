#include "core/service/win/ConsoleWait.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Closing the console ends the wait, and the close handler keeps the process alive until
// the leaving steps report that they are done (the system ends the process as soon as the
// handler returns).
TEST(ConsoleWait, CloseEndsTheWaitAndHoldsTheProcessUntilTheLeaveIsDone) {
    std::atomic<bool> waitEnded{false};
    std::atomic<bool> handlerReturned{false};
    std::atomic<bool> handlerReturnedBeforeLeave{true};
    std::thread waiter([&] {
        waitForConsoleEnd();
        waitEnded = true;
        Sleep(300);   // the leaving steps
        handlerReturnedBeforeLeave = handlerReturned.load();
        consoleWaitFinished();
    });
    // Until the wait has installed its handler the event is not taken.
    bool taken = false;
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = handleConsoleEventForTests(CTRL_CLOSE_EVENT);
        if (!taken) Sleep(10);
    }
    handlerReturned = true;
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(waitEnded);
    EXPECT_FALSE(handlerReturnedBeforeLeave);
    // Events the wait does not handle go on to the next handler.
    EXPECT_FALSE(handleConsoleEventForTests(0x1234));
}

}  // namespace
