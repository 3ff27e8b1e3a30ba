/*
 * Tests runServerSteps, which calls each ServerStep function of a table in order with the given
 * ServerRun and hands reported outcomes to a callback. It returns the failures it collected. The
 * step functions record their names in the file's globals, which each test clears before the walk.
 */
#include "core/service/ServerSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The steps are plain function pointers without captures, so they can only record through globals.
std::vector<std::string> g_ran;
std::vector<std::string> g_reported;

bool first(const ServerRun&, RcString&) {
    g_ran.push_back("first");
    return true;
}
bool failsWithText(const ServerRun& run, RcString& failure) {
    g_ran.push_back("failsWithText");
    // The text depends on serviceMode, which shows the ServerRun reaches each step unchanged.
    failure = run.serviceMode ? "service" : "console";
    return false;
}
bool failsSilently(const ServerRun&, RcString&) {
    g_ran.push_back("failsSilently");
    return false;
}
bool last(const ServerRun&, RcString&) {
    g_ran.push_back("last");
    return true;
}

void record(const ServerStepFailure& failure) {
    g_reported.push_back(std::string(failure.step) + ": " + failure.text.c_str());
}

// A failure with empty text ("c") is returned but not reported, and failed steps that are not
// required do not stop the walk, so "d" still runs.
TEST(ServerSteps, EveryRowRunsInOrderAndOnlyFailuresWithTextAreReported) {
    const ServerStep rows[] = {
        {"a", first}, {"b", failsWithText}, {"c", failsSilently}, {"d", last}};
    for (bool serviceMode : {false, true}) {
        g_ran.clear();
        g_reported.clear();
        const std::vector<ServerStepFailure> failures =
            runServerSteps(ServerStepTable{rows, 4}, ServerRun{serviceMode}, record);
        EXPECT_EQ(g_ran, (std::vector<std::string>{"first", "failsWithText", "failsSilently", "last"}));
        const std::string text = serviceMode ? "service" : "console";
        EXPECT_EQ(g_reported, std::vector<std::string>{"b: " + text});
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_STREQ(failures[0].step, "b");
        EXPECT_STREQ(failures[0].text.c_str(), text.c_str());
        EXPECT_STREQ(failures[1].step, "c");
        EXPECT_TRUE(failures[1].text.isEmpty());
    }
}

bool succeedsWithNotice(const ServerRun&, RcString& notice) {
    g_ran.push_back("succeedsWithNotice");
    notice = "notice";
    return true;
}

// A notice of a step that succeeded is reported but is no failure; a required step that
// fails ends the walk, and says so; one that succeeds does not.
TEST(ServerSteps, ANoticeIsReportedAndARequiredStepThatFailsEndsTheWalk) {
    g_ran.clear();
    g_reported.clear();
    // Static so the captureless lambda below can reach it, since a lambda passed without captures
    // cannot see ordinary locals.
    static std::vector<bool> failedFlags;
    failedFlags.clear();
    // The third field marks a step required: "b" is required and succeeds, so the walk goes on;
    // "c" is required and fails, so "d" never runs.
    ServerStep rows[] = {{"a", succeedsWithNotice}, {"b", first, true}, {"c", failsWithText, true}, {"d", last}};
    const std::vector<ServerStepFailure> failures =
        runServerSteps(ServerStepTable{rows, 4}, ServerRun{true}, [](const ServerStepFailure& f) {
            failedFlags.push_back(f.failed);
            record(f);
        });
    EXPECT_EQ(g_ran, (std::vector<std::string>{"succeedsWithNotice", "first", "failsWithText"}));
    EXPECT_EQ(g_reported, (std::vector<std::string>{"a: notice", "c: service"}));
    // The notice from "a" is reported with failed false and is left out of the returned failures.
    EXPECT_EQ(failedFlags, (std::vector<bool>{false, true}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_STREQ(failures[0].step, "c");
    EXPECT_TRUE(failures[0].required);
}

}  // namespace
