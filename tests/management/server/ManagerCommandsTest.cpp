#include "management/server/ManagerCommands.h"

#include <gtest/gtest.h>

namespace {

bool handlerA(ManagerCall&) { return true; }
bool handlerB(ManagerCall&) { return true; }
bool handlerC(ManagerCall&) { return true; }

TEST(ManagerCommands, RowsMatchInOrderByTargetCommandAndState) {
    ManagerCommandTable t;
    t.add({"LOGIN", nullptr, kStateNotLoggedIn, handlerA});
    t.add({"@MAIL", "GET_CONFIG", kStateAuditor, handlerB});
    t.add({"@", nullptr, kStateAdministrator, handlerC});
    t.add({"HOSTINFO", "ABOUT_INFO", kStateRegularOrAuditor, handlerB});
    t.add({"HOSTINFO", nullptr, kStateAdministrator, handlerC});
    struct Case {
        const char* target;
        const char* command;
        bool hasCommand;
        int32_t state;
        ManagerHandler expected;   // null: refused
    } cases[] = {
        {"LOGIN", "", false, 0, handlerA},
        {"LOGIN", "", false, 1, nullptr},
        {"@MAIL", "GET_CONFIG", true, 3, handlerB},
        {"@MAIL", "GET_CONFIG", true, 2, nullptr},
        {"@MAIL", "GET_CONFIG", true, 1, handlerC},
        {"@vpn1", "", false, 1, handlerC},
        {"@vpn1", "GET_CONFIG", true, 7, handlerC},   // any other non-zero state: administrator
        {"HOSTINFO", "ABOUT_INFO", true, 2, handlerB},
        {"HOSTINFO", "CPU", true, 2, nullptr},
        {"HOSTINFO", "CPU", true, 1, handlerC},
        {"HOSTINFO", "ABOUT_INFO", false, 2, nullptr},
        {"UNKNOWN", "", false, 1, nullptr},
    };
    for (const Case& c : cases) {
        ManagerCommandRow row{};
        const bool found = t.find(RcString(c.target), RcString(c.command), c.hasCommand, c.state, row);
        EXPECT_EQ(found, c.expected != nullptr) << c.target << ":" << c.command << " state " << c.state;
        if (found) {
            EXPECT_EQ(row.handler, c.expected) << c.target << ":" << c.command << " state " << c.state;
        }
    }
}

TEST(ManagerCommands, RefusalTextsFollowTheState) {
    EXPECT_STREQ(ManagerCommandTable::refusalText(0), "Usuário tem que se autenticar");
    EXPECT_STREQ(ManagerCommandTable::refusalText(2), "Comando indisponível para usuários regulares ou inexistentes");
    EXPECT_STREQ(ManagerCommandTable::refusalText(3), "Comando indisponível para usuários regulares ou inexistentes");
    EXPECT_STREQ(ManagerCommandTable::refusalText(1), "");
    EXPECT_STREQ(ManagerCommandTable::refusalText(9), "");
}

}  // namespace
