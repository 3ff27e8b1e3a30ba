/*
 * Tests how the global log name is chosen and that the server mode and command-line port keep the
 * values they are set to.
 */
#include "core/app/ServerMode.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerMode, GlobalLogFollowsLogfileElseTheServerMode) {
    struct Case {
        const char* logFile;
        int mode;
        const char* expected;
    } cases[] = {
        {"", kServerModeNone, "logs\\GLOBAL.LOG"},
        {"", kServerModeMail, "logs\\GLOBAL_MAIL.LOG"},
        {"", kServerModeProxy, "logs\\GLOBAL_PROXY.LOG"},
        {"", 7, "logs\\GLOBAL.LOG"},
        {"D:\\x\\mine.log", kServerModeProxy, "D:\\x\\mine.log"},
        {"mine.log", kServerModeNone, "mine.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(chooseGlobalLogName(RcString(c.logFile), c.mode).c_str(), c.expected);
    }
}

TEST(ServerMode, ServerModeAndPortAreKept) {
    // Starts from kServerModeNone and port 0; the values set here are not restored afterwards.
    EXPECT_EQ(serverMode(), kServerModeNone);
    EXPECT_EQ(commandLinePort(), 0);
    setServerMode(kServerModeProxy);
    setCommandLinePort(9000);
    EXPECT_EQ(serverMode(), kServerModeProxy);
    EXPECT_EQ(commandLinePort(), 9000);
}

}  // namespace
