#include "core/service/win/ServiceWrapper.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceStatus, PendingStatesTakeRisingCheckPointsAndAcceptNoControlsWhileStarting) {
    // Without a status handle the report fails, but the record is filled as it would be sent.
    EXPECT_FALSE(reportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000));
    const SERVICE_STATUS first = lastServiceStatus();
    EXPECT_EQ(first.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(first.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(first.dwControlsAccepted, 0u);
    EXPECT_EQ(first.dwWaitHint, 3000u);
    EXPECT_GE(first.dwCheckPoint, 1u);

    reportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
    const SERVICE_STATUS second = lastServiceStatus();
    EXPECT_EQ(second.dwCheckPoint, first.dwCheckPoint + 1);
    EXPECT_EQ(second.dwControlsAccepted, 7u);

    reportServiceStatus(SERVICE_RUNNING, NO_ERROR, 3000);
    EXPECT_EQ(lastServiceStatus().dwCheckPoint, 0u);
    EXPECT_EQ(lastServiceStatus().dwControlsAccepted, 7u);
    reportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
    EXPECT_EQ(lastServiceStatus().dwCheckPoint, 0u);

    // The counter is never reset.
    reportServiceStatus(SERVICE_PAUSE_PENDING, NO_ERROR, 0);
    EXPECT_EQ(lastServiceStatus().dwCheckPoint, first.dwCheckPoint + 2);
}

int gCloseMessages = 0;
DWORD gCloseThread = 0;

LRESULT CALLBACK recordClose(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        ++gCloseMessages;
        gCloseThread = GetCurrentThreadId();
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

// In a console run the stop signal closes the icon's window, and has done so by the time
// it returns.
TEST(ServiceStatus, StopSignalInAConsoleRunClosesTheIconWindowSynchronously) {
    ASSERT_EQ(serverStopEvent(), nullptr);
    signalServerStop();   // neither an event nor a window: nothing happens

    WNDCLASSA wc = {};
    wc.lpfnWndProc = recordClose;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "cv_stop_signal_test";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) GTEST_SKIP() << "no window station for a message-only window";
    gCloseMessages = 0;
    setConsoleIconWindow(window);
    signalServerStop();
    setConsoleIconWindow(nullptr);
    EXPECT_EQ(gCloseMessages, 1);
    EXPECT_EQ(gCloseThread, GetCurrentThreadId());
    signalServerStop();   // the window is no longer registered
    EXPECT_EQ(gCloseMessages, 1);
    DestroyWindow(window);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

}  // namespace
