#include <gtest/gtest.h>

#include <string>

#include "tray/logwin/LogLines.h"
#include "tray/logwin/WindowPlace.h"

namespace {

// A stream line: 24 characters of time, the level letter between blanks, the message.
std::string logLine(char letter, const std::string& message) {
    return std::string("Mon Jan 05 10:20:30 2026 ") + letter + " " + message;
}

TEST(LogLines, LevelByLetterAndFilter) {
    struct Case {
        std::string line;
        LogFilters filters;
        LogLevel level;
    };
    const LogFilters all;
    LogFilters noInfo, noWarnings, noErrors;
    noInfo.info = false;
    noWarnings.warnings = false;
    noErrors.errors = false;
    const Case cases[] = {
        {logLine('I', "x"), all, LogLevel::Info},
        {logLine('W', "x"), all, LogLevel::Warning},
        {logLine('E', "x"), all, LogLevel::Error},
        {logLine('D', "x"), all, LogLevel::None},
        {logLine('A', "x"), all, LogLevel::None},
        {logLine('i', "x"), all, LogLevel::None},
        {logLine('I', "x"), noInfo, LogLevel::None},
        {logLine('W', "x"), noWarnings, LogLevel::None},
        {logLine('E', "x"), noErrors, LogLevel::None},
        {logLine('E', "x"), noInfo, LogLevel::Error},
        // Exactly 25 characters: no level letter.
        {std::string(25, 'I'), all, LogLevel::None},
        {std::string(26, 'I'), all, LogLevel::Info},
        {"", all, LogLevel::None},
        {"short E", all, LogLevel::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.level, shownLevel(RcString(c.line.c_str(), static_cast<int>(c.line.size())), c.filters));
    }
}

TEST(LogLines, ShownTextStartsAtTheTimeOfDay) {
    EXPECT_STREQ("10:20:30 2026 W disco cheio", shownText(RcString(logLine('W', "disco cheio").c_str())).c_str());
    EXPECT_STREQ("", shownText(RcString("Mon Jan 05 ")).c_str());
}

TEST(LogLines, OnlyLinesWithALevelOfIWOrECanBeShown) {
    struct Case {
        std::string line;
        bool shown;
    };
    const std::string time = "Mon Jan 05 10:20:30 2026 ";
    const Case cases[] = {
        {time + "I x", true}, {time + "W x", true}, {time + "E x", true}, {time + "E", true},
        {time + "D x", false}, {time + "A x", false}, {time + "i x", false},
        {std::string(25, 'E'), false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.shown, canBeShown(RcString(c.line.c_str())));
    }
}

TEST(LogLines, StreamLineEndsAtTheFirstCarriageReturn) {
    struct Case {
        std::string bytes;
        std::string line;
    };
    const Case cases[] = {
        {"abc\r\n", "abc"},
        {"abc\rdef\r\n", "abc"},
        {"abc\n", "abc\n"},
        {"abc", "abc"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.line, streamLine(c.bytes.data(), static_cast<int>(c.bytes.size())).c_str());
    }
}

TEST(LogLines, HeldLinesKeepTheNewestOldestFirst) {
    HeldLines held(3);
    for (int i = 0; i < 5; ++i) held.add(RcString(i));
    ASSERT_EQ(3u, held.size());
    EXPECT_STREQ("2", held.takeOldest().c_str());
    EXPECT_STREQ("3", held.takeOldest().c_str());
    EXPECT_STREQ("4", held.takeOldest().c_str());
    EXPECT_TRUE(held.empty());
    EXPECT_STREQ("", held.takeOldest().c_str());
}

TEST(LogLines, HeldLinesByDefaultKeepMoreThanTheList) {
    HeldLines held;
    for (int i = 0; i < 300; ++i) held.add(RcString(i));
    EXPECT_EQ(300u, held.size());
    for (int i = 0; i < 5000; ++i) held.add(RcString(i));
    EXPECT_EQ(HeldLines::kCapacity, held.size());
    EXPECT_STREQ(std::to_string(5000 - HeldLines::kCapacity).c_str(), held.takeOldest().c_str());
}

TEST(LogLines, MessageWindowGoesUnderTheMainWindowInsideTheWorkArea) {
    struct Case {
        const char* what;
        PlaceRect main;
        PlaceRect work;
        int x, y;
    };
    const int w = 600, h = 250;
    const Case cases[] = {
        {"fits under", {286, 231, 738, 500}, {0, 0, 1024, 768}, 286, 500},
        {"bottom exactly at the edge", {286, 200, 738, 518}, {0, 0, 1024, 768}, 286, 518},
        {"would end below the bottom", {286, 231, 738, 600}, {0, 0, 1024, 768}, 286, 518},
        {"would end past the right", {600, 100, 1000, 300}, {0, 0, 1024, 768}, 424, 300},
        {"main window left of the screen", {-80, 100, 372, 300}, {0, 0, 1024, 768}, 0, 300},
        {"work area with a taskbar above", {10, -50, 400, 20}, {0, 40, 1024, 768}, 10, 40},
        {"larger than the work area", {0, 0, 400, 200}, {0, 0, 500, 200}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlacePoint at = messageWindowOrigin(c.main, w, h, c.work);
        EXPECT_EQ(c.x, at.x);
        EXPECT_EQ(c.y, at.y);
    }
}

}  // namespace
