/*
 * Tests the user base service by pointing its registry places at a throwaway root under the
 * current user in SetUp. TearDown shuts the process base down and puts the machine-wide places
 * back. Requests go through command(), which turns a record into its text form and passes it to
 * handleUserDbCommand, as a received request would. The tests cover a missing base key, changes
 * saved and reloaded, a failed SET_USER that must leave the old user as it was, and rotation of an
 * oversized AUTH.LOG at start-up.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/records/StringSerializer.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "management/userbase/win/UserBaseService.h"
#include "support/TestFiles.h"

namespace {

class UserBaseService : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the base and its cfg4 settings go under the test root. This must run before any
        // initUserBase, or the base would read the machine keys.
        setUserBaseRegistryPlaces(HKEY_CURRENT_USER, root.abs().c_str(), root.abs("cfg4").c_str());
    }
    void TearDown() override {
        // The base is shut down while the test root is still the target. Only then are the
        // machine-wide places put back for code outside the tests.
        shutdownProcessUserBase();
        setUserBaseRegistryPlaces(HKEY_LOCAL_MACHINE, "\\Software\\Corvane\\Corvane VPN",
                                  "\\Software\\Corvane\\Corvane VPN\\cfg4");
    }
    bool command(const char* word, ParamLoader& argument, RcString& error) {
        // The record is sent in its text form, so these tests also cover the parsing the handler
        // does on a real request body.
        StringSerializer s{StringSerializer::toText(argument)};
        return processUserBase()->handleUserDbCommand(word, s, error);
    }
    // A base stored under USERDB with its administrators group.
    void startWithAdministratorsGroup() {
        // USERDB has to exist before initUserBase. Without it the base counts no users and refuses
        // every login, as the first test shows.
        root.createKey("USERDB");
        initUserBase();
        RcString e;
        GroupInfo admins;
        admins.name = "Administradores";
        // The user test pairs this group with userId "$ADMIN$" and expects kRoleAdministrator back
        // after reloading.
        admins.groupId = "$ADMIN$";
        ASSERT_TRUE(command("SET_GROUP", admins, e)) << e.c_str();
    }
    TestRegistryRoot root;
};

TEST_F(UserBaseService, WithoutTheBaseKeyEveryLoginFailsAndNothingIsCounted) {
    initUserBase();
    ASSERT_TRUE(processUserBase());
    EXPECT_EQ(processUserBase()->userCount(), 0);
    EXPECT_FALSE(processUserBase()->authenticateUser("administrador", "x", 0x0100000A, "MANAGER", nullptr));
    EXPECT_FALSE(processUserBase()->failedLoginCountingOn());
}

TEST_F(UserBaseService, ChangesAreWrittenAndReloadedFromTheRegistry) {
    startWithAdministratorsGroup();
    RcString e;
    UserInfo admin;
    admin.login = "Administrador";
    admin.userId = "$ADMIN$";
    admin.group = "Administradores";
    admin.password = "segredo";
    // The login is written with a capital letter, but the key is "administrador" and logging in
    // uses the lowercase form. This shows how logins are stored.
    ASSERT_TRUE(command("SET_USER", admin, e)) << e.c_str();
    UserInfo other;
    other.login = "maria";
    other.group = "Administradores";
    other.password = "pw";
    ASSERT_TRUE(command("SET_USER", other, e)) << e.c_str();
    StringParam gone("maria");
    // DEL_USER takes only the login, wrapped in a StringParam.
    ASSERT_TRUE(command("DEL_USER", gone, e)) << e.c_str();
    UserBaseConfig config;
    config.blockBadLogins = 4;
    ASSERT_TRUE(command("SET_AUTH_CONFIG", config, e)) << e.c_str();

    EXPECT_TRUE(root.exists("USERDB\\USERS\\administrador"));
    EXPECT_FALSE(root.exists("USERDB\\USERS\\maria"));
    EXPECT_TRUE(root.exists("USERDB\\GROUPS\\Administradores"));
    // The settings from SET_AUTH_CONFIG land under cfg4, not under USERDB.
    EXPECT_TRUE(root.exists("cfg4\\USERBASE_CFG"));
    // The password is stored scrambled.
    RegistryKey key;
    key.setRoot(HKEY_CURRENT_USER);
    ASSERT_TRUE(key.open(root.abs("USERDB\\USERS\\administrador").c_str(), false, false));
    // "segredo" starts with 's', so a first character of 'x' shows that the stored form is not the
    // plain password.
    EXPECT_EQ(key.readString("PASSWORD").c_str()[0], 'x');

    // Restarting makes the checks below read the registry, not the base in memory. A count of 1
    // proves the deletion of maria was saved.
    shutdownProcessUserBase();
    initUserBase();
    UserBase* base = processUserBase();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->userCount(), 1);
    UserRef u = base->authenticateUser("administrador", "segredo", 0x0100000A, "MANAGER", nullptr);
    ASSERT_TRUE(u);
    EXPECT_EQ(base->roleOfUser(*u), kRoleAdministrator);
    EXPECT_TRUE(base->failedLoginCountingOn());
    EXPECT_EQ(base->authConfig().blockBadLogins, 4);
    ASSERT_TRUE(base->saveUserBase());
}

// Two GROUP_OVERIDE entries for one INSTANCE: the registry refuses the second item key
// only after the old user's key was removed, so the old record must be written back;
// with the login kept and with a new one.
TEST_F(UserBaseService, ASetUserThatFailsHalfWayLeavesTheStoredUserAsItWas) {
    startWithAdministratorsGroup();
    RcString e;
    UserInfo maria;
    maria.login = "maria";
    maria.group = "Administradores";
    maria.password = "pw-antiga";
    maria.email = "maria@antes";
    GroupOveride* kept = maria.groupOveride.add();
    kept->instance = "VPN1";
    kept->group = "Administradores";
    ASSERT_TRUE(command("SET_USER", maria, e)) << e.c_str();
    const std::string key = "USERDB\\USERS\\maria";
    ASSERT_TRUE(root.exists(key));

    // userId "maria" names the stored record being changed. So login "mariana" is a rename, and
    // "maria" replaces the record in place.
    for (const char* newLogin : {"maria", "mariana"}) {
        SCOPED_TRACE(newLogin);
        UserInfo changed;
        changed.login = newLogin;
        changed.userId = "maria";
        changed.group = "Administradores";
        changed.password = "pw-nova";
        changed.email = "maria@depois";
        // Both overrides use instance VPN2, so they map to the same item key and the second write
        // fails.
        for (const char* group : {"Administradores", "Outro"}) {
            GroupOveride* o = changed.groupOveride.add();
            o->instance = "VPN2";
            o->group = group;
        }
        EXPECT_FALSE(command("SET_USER", changed, e));
        // The exact message is compared, so changing the text of the error breaks this test.
        EXPECT_STREQ(e.c_str(), "O usuário não pôde ser gravado no registro");

        // The registry holds the old record, whole, and nothing else.
        EXPECT_EQ(root.subkeys("USERDB\\USERS"), std::vector<std::string>{"maria"});
        EXPECT_EQ(root.getString(key, "EMAIL"), "maria@antes");
        EXPECT_EQ(root.subkeys(key + "\\GROUP_OVERIDE"), std::vector<std::string>{"VPN1"});
        // ... the base in memory too, and a base read back from the registry.
        EXPECT_TRUE(processUserBase()->authenticateUser("maria", "pw-antiga", 0, "MANAGER", nullptr));
        // A restart shows that the old record is whole in the registry and not only kept in
        // memory.
        shutdownProcessUserBase();
        initUserBase();
        UserBase* base = processUserBase();
        ASSERT_TRUE(base);
        EXPECT_TRUE(base->authenticateUser("maria", "pw-antiga", 0, "MANAGER", nullptr));
        // Neither the new login nor the new password was saved.
        EXPECT_FALSE(base->authenticateUser(newLogin, "pw-nova", 0, "MANAGER", nullptr));
        UserRef back = base->findUserByLogin("maria");
        ASSERT_TRUE(back);
        EXPECT_STREQ(back->email.c_str(), "maria@antes");
        ASSERT_EQ(back->groupOveride.count(), 1);
        EXPECT_STREQ(back->groupOveride[0]->instance.c_str(), "VPN1");
    }
}

TEST_F(UserBaseService, AnAuthLogOverItsLimitIsRotatedAtStartUp) {
    testsupport::TempDir dir;
    // Logs go in the "logs" folder under this directory, which the test creates itself.
    setLogDataDirectory((dir.path() + "\\").c_str());
    std::filesystem::create_directory(dir.file("logs"));
    const std::string log = dir.file("logs\\AUTH.LOG");
    {
        FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(1000000, 'x');
        // Ten blocks of 1,000,000 bytes plus one newline make 10,000,001 bytes. The test expects
        // exactly that size in the largest file, so the old log is kept whole.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
        ASSERT_EQ(std::fputc('\n', f), '\n');
        ASSERT_EQ(std::fclose(f), 0);
    }
    initUserBase();
    // Shutting down right after init shows the rotation happens during start-up alone.
    shutdownProcessUserBase();
    // Setting the directory back stops later tests from logging into the temporary folder.
    setLogDataDirectory(nullptr);
    int files = 0;
    uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs"))) {
        ++files;
        largest = std::max(largest, entry.file_size());
    }
    EXPECT_EQ(files, 2);                   // the rotated log and a fresh AUTH.LOG
    EXPECT_LT(std::filesystem::file_size(log), 10000000u);
    EXPECT_EQ(largest, 10000001u);
}

}  // namespace
