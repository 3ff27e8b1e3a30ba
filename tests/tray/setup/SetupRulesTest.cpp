#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/sys/WindowsVersion.h"
#include "tray/setup/SetupRules.h"

namespace {

TEST(SetupRules, AdminPasswordTakesItsCharactersFromTheAlphabet) {
    const uint8_t bytes[kAdminPasswordLength] = {0, 1, 31, 32, 33, 255, 8};
    EXPECT_STREQ("23Z23ZA", adminPasswordFromBytes(bytes).c_str());
    EXPECT_EQ(32u, std::strlen(kAdminPasswordAlphabet));
    for (const char* c = "01IO"; *c; ++c) EXPECT_EQ(nullptr, std::strchr(kAdminPasswordAlphabet, *c));
}

// Two setups within one second get passwords of their own: the password comes from the
// system's random source, not from the clock.
TEST(SetupRules, PasswordsMadeInTheSameSecondDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const RcString password = makeAdminPassword();
        ASSERT_EQ(kAdminPasswordLength, password.length());
        for (const char* c = password.c_str(); *c; ++c) ASSERT_NE(nullptr, std::strchr(kAdminPasswordAlphabet, *c));
        seen.insert(password.c_str());
    }
    EXPECT_EQ(20u, seen.size());
}

TEST(SetupRules, DriverActionByVersionAndInstalledState) {
    struct Case {
        int version;
        const char* state;
        DriverAction action;
    };
    const Case cases[] = {
        {winver::kWinXP, "", DriverAction::Fail},
        {winver::kWinNT5Other, "NEWDRIVER", DriverAction::Fail},
        {winver::kWin7, "", DriverAction::Install},
        {winver::kWin10, "NEWDRIVER", DriverAction::KeepNew},
        {winver::kWin7, "OLDDRIVER", DriverAction::RemoveOld},
        {winver::kWin7, "newdriver", DriverAction::RemoveOld},
        {winver::kWin2000, "1.2", DriverAction::RemoveOld},
        {winver::kUnknown, "", DriverAction::Install},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.state);
        EXPECT_EQ(c.action, driverAction(c.version, RcString(c.state)));
    }
}

TEST(SetupRules, FirewallCommands) {
    EXPECT_STREQ("netsh advfirewall firewall del rule name=\"Corvane VPN\"", firewallDeleteCommand().c_str());
    EXPECT_STREQ("netsh advfirewall firewall add rule name=\"Corvane VPN\" dir=in "
                 "program=\"C:\\Program Files\\Corvane\\tunnelsvc.exe\" action=allow",
                 firewallAddCommand("C:\\Program Files\\Corvane").c_str());
}

}  // namespace
