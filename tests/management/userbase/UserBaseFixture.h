// A user base over the fake environment, seeded with the built-in groups and the
// administrator, and a way to run USERDB commands through the record text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/records/StringSerializer.h"
#include "management/userbase/UserBase.h"
#include "management/userbase/FakeUserBaseEnvironment.h"

class UserBaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a new base over the fake environment.
        base.reset(new UserBase(env));
        SafeUserList seed;
        addGroup(seed, "Administradores", "$ADMIN$");
        addGroup(seed, "Auditores", "$AUDIT$");
        addGroup(seed, "Convidados", "$GUESTS$");
        addGroup(seed, "Vendas", "Vendas");
        UserInfo* admin = seed.users.add();
        admin->login = "administrador";
        admin->userId = "$ADMIN$";
        admin->group = "Administradores";
        admin->password = "segredo";
        // Seeds the built-in groups and the administrator with adopt, without going through the
        // USERDB commands.
        base->adopt(seed);
    }

    static void addGroup(SafeUserList& list, const char* name, const char* id) {
        GroupInfo* g = list.groups.add();
        g->name = name;
        g->groupId = id;
    }

    struct Reply {
        bool ok;
        std::string error;
        std::string body;
    };

    // Turns the argument record into text and runs the command on that text, the way a client
    // sends it; no argument means an empty body.
    Reply run(const char* command, ParamLoader* argument = nullptr, LoginRole role = kRoleAdministrator) {
        RcString text = argument ? StringSerializer::toText(*argument) : RcString();
        return runText(command, text.c_str(), role);
    }
    Reply runText(const char* command, const char* body, LoginRole role = kRoleAdministrator) {
        StringSerializer serializer{RcString(body)};
        RcString error;
        // The role decides what the command may do and show; administrator is the default.
        bool ok = base->handleUserDbCommand(command, serializer, error, role);
        return Reply{ok, error.c_str(), serializer.output().c_str()};
    }

    bool addUser(const char* login, const char* group, const char* password, const char* id = "") {
        UserInfo u;
        u.login = login;
        u.group = group;
        u.password = password;
        u.userId = id;
        // Goes through SET_USER, so the login is normalised, checked and stored like a client's.
        return run("SET_USER", &u).ok;
    }

    // env is declared before base, so base, which is built over env, is destroyed first.
    FakeUserBaseEnvironment env;
    std::unique_ptr<UserBase> base;
};
