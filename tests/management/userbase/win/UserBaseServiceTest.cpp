#include <gtest/gtest.h>

#include "core/records/StringSerializer.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "management/userbase/win/UserBaseService.h"

namespace {

class UserBaseService : public ::testing::Test {
protected:
    void SetUp() override {
        setUserBaseRegistryPlaces(HKEY_CURRENT_USER, root.abs().c_str(), root.abs("cfg4").c_str());
    }
    void TearDown() override {
        shutdownProcessUserBase();
        setUserBaseRegistryPlaces(HKEY_LOCAL_MACHINE, "\\Software\\Corvane\\Corvane VPN",
                                  "\\Software\\Corvane\\Corvane VPN\\cfg4");
    }
    bool command(const char* word, ParamLoader& argument, RcString& error) {
        StringSerializer s{StringSerializer::toText(argument)};
        return processUserBase()->handleUserDbCommand(word, s, error);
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
    root.createKey("USERDB");
    initUserBase();
    RcString e;
    GroupInfo admins;
    admins.name = "Administradores";
    admins.groupId = "$ADMIN$";
    ASSERT_TRUE(command("SET_GROUP", admins, e)) << e.c_str();
    UserInfo admin;
    admin.login = "Administrador";
    admin.userId = "$ADMIN$";
    admin.group = "Administradores";
    admin.password = "segredo";
    ASSERT_TRUE(command("SET_USER", admin, e)) << e.c_str();
    UserInfo other;
    other.login = "maria";
    other.group = "Administradores";
    other.password = "pw";
    ASSERT_TRUE(command("SET_USER", other, e)) << e.c_str();
    StringParam gone("maria");
    ASSERT_TRUE(command("DEL_USER", gone, e)) << e.c_str();
    UserBaseConfig config;
    config.blockBadLogins = 4;
    ASSERT_TRUE(command("SET_AUTH_CONFIG", config, e)) << e.c_str();

    EXPECT_TRUE(root.exists("USERDB\\USERS\\administrador"));
    EXPECT_FALSE(root.exists("USERDB\\USERS\\maria"));
    EXPECT_TRUE(root.exists("USERDB\\GROUPS\\Administradores"));
    EXPECT_TRUE(root.exists("cfg4\\USERBASE_CFG"));
    // The password is stored scrambled.
    RegistryKey key;
    key.setRoot(HKEY_CURRENT_USER);
    ASSERT_TRUE(key.open(root.abs("USERDB\\USERS\\administrador").c_str(), false, false));
    EXPECT_EQ(key.readString("PASSWORD").c_str()[0], 'x');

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

}  // namespace
