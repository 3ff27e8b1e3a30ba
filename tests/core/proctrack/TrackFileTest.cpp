#include "core/proctrack/TrackFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrackFile, LinesCarryTheTimeTheTagAndTheMessage) {
    EXPECT_EQ("START ID: 4120 MODULE: \\Device\\HarddiskVolume2\\cgi\\h.exe",
              trackStartMessage(4120, "\\Device\\HarddiskVolume2\\cgi\\h.exe"));
    EXPECT_EQ("STOP ID: 4120", trackStopMessage(4120));
    EXPECT_EQ("START ID: 1 MODULE: " + std::string(512, 'x'),
              trackStartMessage(1, std::string(600, 'x')));
    std::string line = trackLine(0, "STOP ID: 9");
    ASSERT_EQ(24u + 12u + 10u + 1u, line.size());
    EXPECT_EQ(" TRACK PROC STOP ID: 9\n", line.substr(24));
    EXPECT_EQ("19", line.substr(20, 2));   // the year, 1969 or 1970 by the time zone
}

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
        TrackTable table;
        for (const std::string& line : c.lines) table.addLine(line);
        std::vector<std::pair<std::string, std::string>> got(table.entries().begin(),
                                                             table.entries().end());
        EXPECT_EQ(c.expected, got);
    }
}

TEST(TrackFile, EmptyRecordedModuleMatchesNothing) {
    EXPECT_TRUE(trackedProcessMatches("\\D\\a.exe", "\\D\\a.exe"));
    EXPECT_FALSE(trackedProcessMatches("\\D\\a.exe", "\\D\\A.exe"));
    EXPECT_FALSE(trackedProcessMatches("\\D\\a.exe", ""));
    EXPECT_FALSE(trackedProcessMatches("", ""));
}

}  // namespace
