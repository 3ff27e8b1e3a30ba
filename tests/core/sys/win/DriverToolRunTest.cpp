// The driver tool runner against the drvrig stand-in placed at driver\x64\drvrig.exe in
// the test program's folder, run from that folder as the service runs from its own.
#include "core/sys/win/DriverTool.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/sys/win/SysTestSupport.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

// Runs each test from the program's folder, where the tool sits under driver\x64, with
// CV_STANDIN_DIR pointing at a fresh temp folder. answer writes the text the tool prints there,
// and log reads back the command lines it recorded. The destructor clears the variable, restores
// the earlier folder and drops the Windows version override by passing -1.
struct DriverToolRun : ::testing::Test {
    DriverToolRun() {
        // The previous current folder is kept so the destructor can put later tests back where
        // they started.
        char current[MAX_PATH];
        ::GetCurrentDirectoryA(sizeof current, current);
        previous = current;
        ::SetCurrentDirectoryA(systest::programFolder().c_str());
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", folder.path().c_str());
    }
    ~DriverToolRun() override {
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", nullptr);
        ::SetCurrentDirectoryA(previous.c_str());
        overrideWindowsVersion(-1);
    }
    void answer(const std::string& output) { systest::writeFile(folder.path() + "\\drvrig-output.txt", output); }
    std::string log() const { return systest::readFile(folder.path() + "\\drvrig.log"); }

    systest::TempFolder folder;
    std::string previous;
};

TEST_F(DriverToolRun, TheAnswersFirstWordDecidesAndTheRestOfItsLineIsTheMessage) {
    struct Case {
        const char* output;
        bool ok;
        const char* message;
    } cases[] = {
        {"OK: Driver verificado\r\nsegunda linha\r\n", true, "Driver verificado"},
        {"ERRO: driver ausente\r\n", false, "driver ausente"},
        {"", false, ""},
        {"SEMFIM", false, ""},
    };
    // Each case rewrites the answer, and message starts as "old" so the empty cases show it being
    // cleared. Only a first word of "OK:" gives true, with the rest of the first line as the
    // message; "ERRO:" keeps its text but gives false, while an empty answer or one with no colon
    // or line end gives false and an empty message.
    for (const Case& c : cases) {
        answer(c.output);
        RcString message = "old";
        EXPECT_EQ(runDriverTool("driver", 0, true, message, winver::Rules::Service), c.ok) << c.output;
        EXPECT_EQ(message, c.message) << c.output;
    }
    // Command 0 with the flag set runs "-va" every time: four runs, one log line each.
    EXPECT_EQ(log(), "drvrig -va\r\ndrvrig -va\r\ndrvrig -va\r\ndrvrig -va\r\n");
}

TEST_F(DriverToolRun, SwitchesByCommandFlagAndWindowsVersion) {
    answer("OK: feito");
    struct Case {
        int version, command;
        bool flag;
        const char* line;
    } cases[] = {
        {12, 0, false, "drvrig -vn"},
        {12, 1, true, "drvrig -ia driver\\x64\\ndis51"},
        {12, 1, false, "drvrig -in driver\\x64\\ndis51"},
        {15, 1, true, "drvrig -iax driver\\x64\\ndis6"},
        {15, 2, true, "drvrig -ua"},
        {15, 2, false, "drvrig -un"},
        {15, 3, true, "drvrig -e"},
        {15, 4, false, "drvrig -d"},
    };
    std::string expected;
    for (const Case& c : cases) {
        // The version picks the install form: 12 gives -ia or -in with ndis51, 15 gives -iax with
        // ndis6. The flag picks a or n for commands 0 to 2, while 3 and 4 give -e and -d.
        overrideWindowsVersion(c.version);
        RcString message;
        EXPECT_TRUE(runDriverTool("driver", c.command, c.flag, message, winver::Rules::Tray)) << c.line;
        EXPECT_EQ(message, "feito");
        expected += std::string(c.line) + "\r\n";
    }
    EXPECT_EQ(log(), expected);
}

TEST_F(DriverToolRun, RefusalsBeforeTheToolRunsAndAToolThatCannotStart) {
    answer("OK: feito");
    // At version 16, install is refused with a compatibility message, and an empty driver path is
    // refused as well; neither reaches the tool.
    overrideWindowsVersion(16);
    RcString message;
    EXPECT_FALSE(runDriverTool("driver", 1, false, message, winver::Rules::Service));
    EXPECT_EQ(message, "Flowshim.sys is not compatible with your operating system");
    EXPECT_FALSE(runDriverTool("", 0, true, message, winver::Rules::Service));
    EXPECT_EQ(message, "Could not find OS version or the driver installation is not present");
    EXPECT_EQ(log(), "<missing>") << "the tool never ran";
    // A driver folder with no tool under it makes the start fail, reported as an execution error.
    EXPECT_FALSE(runDriverTool("semdriver", 0, true, message, winver::Rules::Service));
    EXPECT_EQ(message, "Error executing drvrig.exe");
    const std::string absolute = systest::programFolder() + "driver";
    // An absolute driver path works too, and version 16 does not stop command 3.
    EXPECT_TRUE(runDriverTool(absolute.c_str(), 3, true, message, winver::Rules::Service));
}

}  // namespace
