// The setup's first user base as the tray writes it into an existing USERDB key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry/Scrambler.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "management/userbase/UserRecords.h"
#include "tray/records/win/TrayRegistrySerializer.h"

namespace {

// Saving the user base into an existing USERDB key replaces the USERS and GROUPS subkeys outright,
// so the old user and the nested group key disappear. Values outside those lists, like OTHER,
// stay. Each user's subkey is named by its login, each group's by its name.
TEST(TrayUserList, ReplacesGroupsAndUsersAndLeavesOtherValues) {
    TestRegistryRoot t;
    t.setString("USERDB", "OTHER", "fica");
    t.setString("USERDB\\USERS\\antigo", "LOGIN", "antigo");
    t.createKey("USERDB\\GROUPS\\Velho\\deep");

    SafeUserList base;
    GroupInfo* admins = base.groups.add();
    admins->name = "Administradores";
    admins->groupId = "$ADMIN$";
    UserInfo* admin = base.users.add();
    admin->login = "administrador";
    admin->userId = "$ADMIN$";
    admin->group = "Administradores";
    admin->password = "s3nh@-inicial";
    {
        RegistryKey key;
        ASSERT_TRUE(key.open(RcString(t.abs("USERDB").c_str()), true, true));
        TrayRegistrySerializer s(&key);
        ASSERT_TRUE(s.save(base, false));
    }
    EXPECT_EQ("fica", t.getString("USERDB", "OTHER"));
    EXPECT_EQ((std::vector<std::string>{"administrador"}), t.subkeys("USERDB\\USERS"));
    EXPECT_EQ((std::vector<std::string>{"Administradores"}), t.subkeys("USERDB\\GROUPS"));
    // The user password is stored scrambled, never in clear.
    EXPECT_NE("s3nh@-inicial", t.getString("USERDB\\USERS\\administrador", "PASSWORD"));

    // What the service reads back, and the password the tray logs in with.
    SafeUserList back;
    RegistryKey key;
    ASSERT_TRUE(key.open(RcString(t.abs("USERDB").c_str()), false, false));
    // The service's reader gets the clear password and group id back from what the tray wrote.
    RegistrySerializerCrypto reader(&key);
    ASSERT_TRUE(reader.load(back));
    ASSERT_EQ(1, back.users.count());
    EXPECT_STREQ("s3nh@-inicial", back.users[0]->password.c_str());
    EXPECT_STREQ("$ADMIN$", back.groups[0]->groupId.c_str());
    // Unscrambling the raw stored value directly also gives the clear password, without going
    // through a serializer.
    EXPECT_STREQ("s3nh@-inicial",
                 unscrambleText(RcString(t.getString("USERDB\\USERS\\administrador", "PASSWORD").c_str())).c_str());
}

}  // namespace
