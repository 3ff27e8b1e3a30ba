/*
 * Tests three formatting helpers: authKindInfo's word, level and minimum verbosity for each kind
 * code, formatAuthLine's field layout and message cut, and sessionAccountingPath's joining of
 * paths and its rejection of unusable user names. The table-driven tests add each case key to
 * failure output.
 */
#include "core/net/AuthLine.h"

#include <gtest/gtest.h>

#include <string>

#include "core/net/SessionPaths.h"
#include "support/TestAddress.h"

namespace {

struct KindCase {
    int kind;
    const char* word;
    int level;
    int minVerbosity;
};

TEST(AuthLine, WordsLevelsAndVerbosityOfEveryKind) {
    const KindCase cases[] = {
        {0, "LOGIN OK", 4, 0},       {1, "LOGIN ERROR", 2, 0}, {2, "REQUIRING AUTH", 4, 2},
        {3, "LOGOUT", 4, 2},         {4, "LOGIN EXPIRE", 4, 2}, {5, "INFO", 0, 2},
        {6, "INFO", 0, 3},           {7, "???", 0, 0},          {-1, "???", 0, 0},
    };
    for (const KindCase& c : cases) {
        const AuthKindInfo info = authKindInfo(c.kind);
        EXPECT_STREQ(info.word, c.word) << c.kind;
        EXPECT_EQ(info.level, c.level) << c.kind;
        EXPECT_EQ(info.minVerbosity, c.minVerbosity) << c.kind;
    }
}

TEST(AuthLine, AddsAddressUserAndMessageOnlyWhenPresent) {
    // Address 0 and an empty user and message add no fields, so the line ends right after the
    // colon.
    EXPECT_STREQ(formatAuthLine(0, 0, "MANAGER", 12, "", "").c_str(), "AUTH MANAGER[12]: LOGIN OK:");
    EXPECT_STREQ(formatAuthLine(1, testsupport::ipv4(10, 0, 0, 5), "MANAGER", 7, "joe", "senha errada").c_str(),
                 "AUTH MANAGER[7]: LOGIN ERROR:, ip=10.0.0.5, user=joe, senha errada");
    // A null message is treated like an empty one.
    EXPECT_STREQ(formatAuthLine(4, 0, "SESSION MANAGER", 3, "ann", nullptr).c_str(),
                 "AUTH SESSION MANAGER[3]: LOGIN EXPIRE:, user=ann");
}

TEST(AuthLine, MessageIsCutAtItsLimitAndPercentSignsStayText) {
    const std::string longText(5000, 'x');
    // The user "%s%n" must come out literally, showing it is not used as a format string.
    const std::string line = formatAuthLine(5, 0, "S", 1, "%s%n", longText.c_str()).c_str();
    EXPECT_NE(line.find("user=%s%n, "), std::string::npos);
    // The expected size is the fixed prefix plus exactly kAuthMessageLimit of the 5000 'x'.
    EXPECT_EQ(line.size(), std::string("AUTH S[1]: INFO:, user=%s%n, ").size() + kAuthMessageLimit);
}

struct PathCase {
    const char* dir;
    const char* user;
    const char* expected;
};

TEST(SessionPaths, AccountingPathAndTheUserNamesThatMayNotReachIt) {
    const uint32_t a = testsupport::ipv4(10, 0, 0, 5);
    const PathCase cases[] = {
        {"C:\\data", "joe", "C:\\data/sessions/joe-10.0.0.5"},
        {"C:\\data", "", "C:\\data/sessions/-10.0.0.5"},
        {"", "joe", ""},
        {"C:\\data", "..", ""},
        {"C:\\data", "a/../../b", ""},
        {"C:\\data", "x\\y", ""},
        {"C:\\data", "x/y", ""},
        {"C:\\data", "jo.e", "C:\\data/sessions/jo.e-10.0.0.5"},
    };
    for (const PathCase& c : cases)
        EXPECT_STREQ(sessionAccountingPath(c.dir, c.user, a).c_str(), c.expected) << c.user;
}

}  // namespace
