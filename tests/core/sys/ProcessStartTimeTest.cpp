/*
 * Checks that processStartTime is no later than now, falls within the last ten minutes, and is
 * identical across calls.
 */
#include "core/sys/ProcessStartTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(ProcessStartTime, StartTimeIsTheProcessStart) {
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_LE(processStartTime(), now);
    EXPECT_GT(processStartTime(), now - 600);
    EXPECT_EQ(processStartTime(), processStartTime());
}

}  // namespace
