/*
 * Tests of reportEvent and runVerb that swap the report output for a hook. SetUp installs a lambda
 * that stores each report as source, header, message and error flag, and TearDown removes it. The
 * tests then check the headers: an error header carries the last error code and its text on one
 * line, and an information header is fixed.
 */
#include "core/service/win/EventReport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/win/ProgramMain.h"

namespace {

// One captured report. Its strings are copied out of the hook's arguments so they outlast the
// call.
struct Report {
    std::string source, header, message;
    bool isError;
};

class EventReports : public testing::Test {
protected:
    void SetUp() override {
        // Every report in the test goes into this fixture's vector, in the order it was made.
        setEventReportHook([this](const char* source, const char* header, const char* message, bool isError) {
            reports.push_back({source, header, message, isError});
        });
    }
    void TearDown() override { setEventReportHook(nullptr); }
    std::vector<Report> reports;
};

TEST_F(EventReports, ErrorReportNamesTheLastErrorAndItsText) {
    SetLastError(ERROR_ACCESS_DENIED);
    reportEvent("CorvaneVPN", "OpenSCManager failed", true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].source, "CorvaneVPN");
    EXPECT_EQ(reports[0].message, "OpenSCManager failed");
    EXPECT_TRUE(reports[0].isError);
    const std::string& h = reports[0].header;
    // The header must start with the source, "error:" and the code set just before the call, here
    // 5, followed by the error text in parentheses.
    EXPECT_EQ(h.rfind("CorvaneVPN error: 5 (", 0), 0u) << h;
    EXPECT_EQ(h.back(), ')');
    EXPECT_EQ(h.find('\r'), std::string::npos);
    // The error text stays on one line and is at most 63 characters long.
    EXPECT_LE(h.size(), std::string("CorvaneVPN error: 5 ()").size() + 63);
}

TEST_F(EventReports, InformationReportHasNoErrorText) {
    SetLastError(ERROR_ACCESS_DENIED);
    reportEvent("CorvaneVPN", "Service installed.", false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].header, "CorvaneVPN information:");
    EXPECT_FALSE(reports[0].isError);
}

TEST_F(EventReports, ServiceNameFromAConsoleReportsTheDispatcherFailure) {
    // Called from a console and not as a service, the dispatcher call fails. Two reports are
    // expected, an information one first and then the error.
    EXPECT_EQ(runVerb("Corvane VPN"), 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Corvane VPN  iniciando");
    EXPECT_FALSE(reports[0].isError);
    EXPECT_EQ(reports[1].message, "StartServiceCtrlDispatcher failed.");
    EXPECT_TRUE(reports[1].isError);
    EXPECT_EQ(reports[1].header.rfind("CorvaneVPN error: 1063 (", 0), 0u) << reports[1].header;
}

TEST_F(EventReports, UnknownVerbReportsNothingAndExitsWithOne) {
    // A leading blank or an extra letter already makes the verb unknown, and an unknown verb
    // yields no report.
    EXPECT_EQ(runVerb(" install"), 1);
    EXPECT_EQ(runVerb("installx"), 1);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
