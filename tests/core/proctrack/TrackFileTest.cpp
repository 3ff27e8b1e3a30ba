/*
 * Checks the pure text side of process tracking: how start and stop messages and time-stamped
 * lines are formed, and how a TrackTable rebuilt from such lines keeps only processes started and
 * not yet stopped. Tests feed lines to addLine one by one and read back entries() or
 * startLineTime(). Two predicates decide whether a live process is the one a line recorded. The
 * first compares image names only. The second also requires the process to have been created no
 * later than its start line.
 */
#include "core/proctrack/TrackFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrackFile, LinesCarryTheTimeTheTagAndTheMessage) {
    EXPECT_EQ("START ID: 4120 MODULE: \\Device\\HarddiskVolume2\\cgi\\h.exe",
              trackStartMessage(4120, "\\Device\\HarddiskVolume2\\cgi\\h.exe"));
    EXPECT_EQ("STOP ID: 4120", trackStopMessage(4120));
    // A 600-character module name comes back cut to 512 characters.
    EXPECT_EQ("START ID: 1 MODULE: " + std::string(512, 'x'),
              trackStartMessage(1, std::string(600, 'x')));
    std::string line = trackLine(0, "STOP ID: 9");
    // The line is a 24-character time stamp, " TRACK PROC " (12), "STOP ID: 9" (10) and "\n",
    // giving 47.
    ASSERT_EQ(24u + 12u + 10u + 1u, line.size());
    EXPECT_EQ(" TRACK PROC STOP ID: 9\n", line.substr(24));
    // At time 0 the stamp's characters 20–21 are the first two digits of the year.
    EXPECT_EQ("19", line.substr(20, 2));   // the year, 1969 or 1970 by the time zone
}

// A STOP removes its id, and a later START for the same id replaces the module. Lines lacking ID
// or MODULE, lookalike tags such as STATUS or RESTART, and stops of unknown ids change nothing.
TEST(TrackFile, TableKeepsStartedProcessesThatWereNotStopped) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"start", {"Mon Jan  5 10:00:00 2026 TRACK PROC START ID: 12 MODULE: \\D\\a.exe\r\n"},
         {{"12", "\\D\\a.exe"}}},
        {"start then stop",
         {"x TRACK PROC START ID: 12 MODULE: \\D\\a.exe\n", "x TRACK PROC STOP ID: 12\n"},
         {}},
        {"later start replaces",
         {"x TRACK PROC START ID: 12 MODULE: \\D\\a.exe\n",
          "x TRACK PROC START ID: 12 MODULE: \\D\\b.exe\n"},
         {{"12", "\\D\\b.exe"}}},
        {"empty module kept as recorded", {"x TRACK PROC START ID: 5 MODULE: \n"}, {{"5", ""}}},
        {"start without module or id",
         {"x TRACK PROC START ID: 12\n", "x TRACK PROC START MODULE: \\D\\a.exe\n"},
         {}},
        {"not track lines",
         {"x START ID: 12 MODULE: a\n", "x TRACK PROC STATUS ID: 3 MODULE: a\n",
          "x TRACK PROC RESTART ID: 3 MODULE: a\n", ""},
         {}},
        {"stop of an unknown id",
         {"x TRACK PROC START ID: 7 MODULE: m\n", "x TRACK PROC STOP ID: 8\n"},
         {{"7", "m"}}},
        {"sorted by id text",
         {"x TRACK PROC START ID: 9 MODULE: m9\n", "x TRACK PROC START ID: 10 MODULE: m10\n"},
         {{"10", "m10"}, {"9", "m9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table per case keeps entries from one case out of the next.
        TrackTable table;
        for (const std::string& line : c.lines) table.addLine(line);
        // Copying into a vector makes the comparison check order as well. Ids sort as text, so
        // "10" comes before "9".
        std::vector<std::pair<std::string, std::string>> got(table.entries().begin(),
                                                             table.entries().end());
        EXPECT_EQ(c.expected, got);
    }
}

// Matching is exact and case-sensitive. An empty recorded name never matches, not even an empty
// live name.
TEST(TrackFile, EmptyRecordedModuleMatchesNothing) {
    EXPECT_TRUE(trackedProcessMatches("\\D\\a.exe", "\\D\\a.exe"));
    EXPECT_FALSE(trackedProcessMatches("\\D\\a.exe", "\\D\\A.exe"));
    EXPECT_FALSE(trackedProcessMatches("\\D\\a.exe", ""));
    EXPECT_FALSE(trackedProcessMatches("", ""));
}

// startLineTime reads the time from the start line's own stamp. It gives -1 when the stamp is
// unreadable (the "x" prefix) or when the id has since been stopped.
TEST(TrackFile, EachEntryKeepsTheTimeOfItsStartLine) {
    TrackTable table;
    const std::time_t at = 1700000000;
    table.addLine(trackLine(at, trackStartMessage(12, "\\D\\a.exe")));
    table.addLine("x TRACK PROC START ID: 13 MODULE: \\D\\b.exe\n");
    table.addLine(trackLine(at, trackStartMessage(14, "\\D\\c.exe")));
    table.addLine(trackLine(at + 60, trackStartMessage(14, "\\D\\c.exe")));   // a later start counts
    EXPECT_EQ(table.startLineTime("12"), at);
    EXPECT_EQ(table.startLineTime("13"), -1);   // no readable time stamp
    EXPECT_EQ(table.startLineTime("14"), at + 60);
    table.addLine(trackLine(at, trackStopMessage(12)));
    EXPECT_EQ(table.startLineTime("12"), -1);
}

// A process id reused by a later process of the same program must not be ended.
TEST(TrackFile, OnlyAProcessCreatedNoLaterThanItsStartLineIsTheRecordedOne) {
    // A process counts as the recorded one only when both times are known (not -1), it was created
    // no later than its line's second, and the names match under the rules above.
    const std::string m = "\\D\\h.exe";
    struct Case {
        const char* name;
        std::string recorded, live;
        int64_t startLine, created;
        bool recordedOne;
    } cases[] = {
        {"created before its line", m, m, 1000, 999, true},
        {"created in the second of its line", m, m, 1000, 1000, true},
        {"created after its line: id reused", m, m, 1000, 1001, false},
        {"line time unreadable", m, m, -1, 999, false},
        {"creation time unknown", m, m, 1000, -1, false},
        {"other program", m, "\\D\\x.exe", 1000, 999, false},
        {"no recorded name", "", "", 1000, 999, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trackedProcessIsTheRecordedOne(c.recorded, c.startLine, c.live, c.created), c.recordedOne)
            << c.name;
}

}  // namespace
