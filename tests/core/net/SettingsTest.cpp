/*
 * Checks two process-wide settings: the CID level reads 2 whenever no reader is installed and
 * follows an installed one, and the socket minute can be shortened to any number of milliseconds,
 * with 0 restoring 60000.
 */
#include <gtest/gtest.h>

#include "core/net/NetworkCid.h"
#include "core/net/SocketTiming.h"

namespace {

int cidOff() { return 0; }

TEST(NetworkCid, DefaultsToChecksOnUntilTheConfigurationInstallsItsReader) {
    setEnableCidReader(nullptr);
    EXPECT_EQ(2, networkEnableCid());
    setEnableCidReader(&cidOff);
    EXPECT_EQ(0, networkEnableCid());
    setEnableCidReader(nullptr);
    EXPECT_EQ(2, networkEnableCid());
}

TEST(SocketTiming, MinuteUnitCanBeShortenedAndRestored) {
    EXPECT_EQ(60000u, socketMinuteMs());
    setSocketMinuteMs(50);
    EXPECT_EQ(250u, socketMinutesToMs(5));
    setSocketMinuteMs(0);
    EXPECT_EQ(60000u, socketMinuteMs());
    EXPECT_EQ(127ull * 60000ull, socketMinutesToMs(127));
}

}  // namespace
