/*
 * Checks the command-line helpers, each called with literal inputs and no shared state. It covers
 * matching the service name, parsing verbs and parsing the server mode and port. It also covers
 * reading an integer without overflow and building the service binary path, the event header and a
 * shortened system message.
 */
#include "core/service/CommandLine.h"

#include <gtest/gtest.h>

#include "core/app/ServerMode.h"

namespace {

// Blanks anywhere are dropped and letter case is ignored, but a hyphen or a trailing digit makes a
// different word; empty and null are refused.
TEST(CommandLine, ServiceNameSelectsServiceModeWithoutBlanksInAnyCase) {
    EXPECT_TRUE(selectsServiceMode("CorvaneVPN"));
    EXPECT_TRUE(selectsServiceMode("Corvane VPN"));
    EXPECT_TRUE(selectsServiceMode(" corvane  vpn "));
    EXPECT_TRUE(selectsServiceMode("CORVANEVPN"));
    EXPECT_FALSE(selectsServiceMode("Corvane-VPN"));
    EXPECT_FALSE(selectsServiceMode("CorvaneVPN2"));
    EXPECT_FALSE(selectsServiceMode(""));
    EXPECT_FALSE(selectsServiceMode(nullptr));
}

// A verb must be the whole word in any case: a leading or trailing blank, a prefix or an extra
// letter gives Verb::Unknown.
TEST(CommandLine, VerbsMatchWholeWordsIgnoringCase) {
    struct Case {
        const char* word;
        Verb verb;
    } cases[] = {
        {"install", Verb::Install},       {"INSTALL", Verb::Install},
        {"uninstall", Verb::Uninstall},   {"startnow", Verb::StartNow},
        {"Start", Verb::Start},           {"autostart", Verb::AutoStart},
        {"manualstart", Verb::ManualStart}, {"stop", Verb::Stop},
        {"verify", Verb::Verify},         {" install", Verb::Unknown},
        {"install ", Verb::Unknown},      {"inst", Verb::Unknown},
        {"", Verb::Unknown},              {"startnoww", Verb::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(parseVerb(c.word), c.verb);
    }
}

// The mode is matched ignoring case, and the port is read from its leading digits, so "25x" gives
// 25. Only 1 through 65535 pass; 0, negatives, non-digits, 65536 and a huge value all fail. With
// both a bad mode and port 0 ("smtp", "0"), the mode error is the one reported.
TEST(CommandLine, ServerArgumentsNeedAKnownModeAndAPortInRange) {
    struct Case {
        const char* mode;
        const char* port;
        bool ok;
        int expectedMode;
        int expectedPort;
        const char* error;
    } cases[] = {
        {"proxy", "9000", true, kServerModeProxy, 9000, nullptr},
        {"PROXY", "1", true, kServerModeProxy, 1, nullptr},
        {"mail", "65535", true, kServerModeMail, 65535, nullptr},
        {"Mail", "25x", true, kServerModeMail, 25, nullptr},
        {"proxy", "0", false, 0, 0, "porta de servico invalida"},
        {"proxy", "-5", false, 0, 0, "porta de servico invalida"},
        {"proxy", "abc", false, 0, 0, "porta de servico invalida"},
        {"proxy", "70000", false, 0, 0, "porta de servico invalida"},
        {"mail", "65536", false, 0, 0, "porta de servico invalida"},
        {"mail", "99999999999999999999", false, 0, 0, "porta de servico invalida"},
        {"smtp", "25", false, 0, 0, "Server mode desconhecido"},
        {"smtp", "0", false, 0, 0, "Server mode desconhecido"},
        {"", "25", false, 0, 0, "Server mode desconhecido"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the mode and port under test.
        SCOPED_TRACE(std::string(c.mode) + " " + c.port);
        const ServerArgs r = parseServerArgs(c.mode, c.port);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.mode, c.expectedMode);
            EXPECT_EQ(r.port, c.expectedPort);
            EXPECT_EQ(r.error, nullptr);
        } else {
            // Asserting a non-null error first ends the test before the text comparison when no
            // error was set.
            ASSERT_NE(r.error, nullptr);
            EXPECT_STREQ(r.error, c.error);
        }
    }
}

// Leading blanks are skipped, an optional sign is taken and reading stops at the first non-digit.
// Values beyond int range clamp to 2147483647 or -2147483648, and null gives 0.
TEST(CommandLine, LeadingIntReadsLikeAtoiWithoutOverflow) {
    EXPECT_EQ(leadingInt("  42abc"), 42);
    EXPECT_EQ(leadingInt("-5"), -5);
    EXPECT_EQ(leadingInt("+7"), 7);
    EXPECT_EQ(leadingInt("x1"), 0);
    EXPECT_EQ(leadingInt("99999999999999999999"), 2147483647);
    EXPECT_EQ(leadingInt("-99999999999999999999"), -2147483647 - 1);
    EXPECT_EQ(leadingInt(nullptr), 0);
}

// The program path is wrapped in quotes so a path with spaces stays one argument; the service name
// follows after a blank.
TEST(CommandLine, BinaryPathQuotesTheProgramPath) {
    EXPECT_STREQ(serviceBinaryPath("C:\\Program Files\\Corvane\\tunnelsvc.exe").c_str(),
                 "\"C:\\Program Files\\Corvane\\tunnelsvc.exe\" CorvaneVPN");
}

// With the error flag set, the header adds the code and, in parentheses, the message. Without it,
// the header ends at "information:", and the code and text are ignored.
TEST(CommandLine, EventHeaderNamesSourceAndError) {
    EXPECT_STREQ(eventHeaderText("CorvaneVPN", true, 1063, "The service process could not connect").c_str(),
                 "CorvaneVPN error: 1063 (The service process could not connect)");
    EXPECT_STREQ(eventHeaderText("CorvaneVPN", false, 5, "x").c_str(), "CorvaneVPN information:");
}

// The message ends at the first carriage return and is cut to at most 63 characters, so 100 'a's
// give 63; an empty message stays empty.
TEST(CommandLine, SystemMessageIsCutAtCarriageReturnAnd63Characters) {
    EXPECT_STREQ(cutSystemMessage("Access is denied.\r\n").c_str(), "Access is denied.");
    const std::string longText(100, 'a');
    EXPECT_EQ(cutSystemMessage(longText.c_str()).length(), 63);
    EXPECT_STREQ(cutSystemMessage("").c_str(), "");
}

}  // namespace
