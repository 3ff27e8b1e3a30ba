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

TEST(ServiceStatus, StopSignalWithoutEventOrWindowDoesNothing) {
    ASSERT_EQ(serverStopEvent(), nullptr);
    ASSERT_EQ(consoleIconWindow(), nullptr);
    signalServerStop();
    SUCCEED();
}

}  // namespace
