/*
 * Tests the USERDB command handler through the fixture's text path, covering refusals, login
 * normalisation, renames, deletes, auth settings, expiry and the lifetime of records taken out.
 * Most tests call run or runText, which turn a record into text, call handleUserDbCommand and
 * return the status, the error and the output text. A few call setUser, setGroup or snapshot
 * directly. The refusal and failed-write tests compare counts, the fake's stored maps or a
 * serialised snapshot before and after each case, so any leftover change shows. A record whose id
 * names an existing user or group changes that entry, and an empty id creates a new one.
 */
#include <gtest/gtest.h>

#include "core/records/SmallRecords.h"
#include "management/userbase/LoginText.h"
#include "UserBaseFixture.h"

namespace {

class UserDbCommands : public UserBaseFixture {};

// id names the existing user to change; leave it empty to create a new user.
UserInfo userRecord(const char* login, const char* group, const char* password = "", const char* id = "") {
    UserInfo u;
    u.login = login;
    u.group = group;
    u.password = password;
    u.userId = id;
    return u;
}

GroupInfo groupRecord(const char* name, const char* id = "") {
    GroupInfo g;
    g.name = name;
    g.groupId = id;
    return g;
}

TEST_F(UserDbCommands, RefusalsAsATable) {
    // maria is added first so that the new record "MARIA" collides with it after normalisation.
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    StringParam admin("administrador"), adminGroup("Administradores"), audit("Auditores"), guests("Convidados"),
        nobody("ninguem"), noGroup("Nada");
    UserInfo duplicateNew = userRecord("MARIA", "Vendas");
    UserInfo noSuchGroup = userRecord("jose", "Inexistente");
    UserInfo backslash = userRecord("a\\b", "Vendas");
    UserInfo globalUser = userRecord("global", "Vendas");
    // A nonzero repHost makes the record global, which this base refuses to create or change.
    globalUser.repHost = 7;
    GroupInfo duplicateGroup = groupRecord("Vendas");
    GroupInfo globalGroup = groupRecord("Global");
    globalGroup.repHost = 7;
    GroupInfo slashGroup = groupRecord("x\\y");
    // LIST_AD_USERS sits beside a made-up word because this handler answers both with the
    // unknown-command error.
    struct Case {
        const char* command;
        ParamLoader* argument;
        const char* error;
    } cases[] = {
        {"DEL_USER", &admin, "O usuário 'administrador' não pode ser excluido"},
        {"DEL_USER", &nobody, "Usuário inexistente"},
        {"DEL_GROUP", &adminGroup, "O grupo 'Administradores' não pode ser excluido"},
        {"DEL_GROUP", &audit, "O grupo 'Auditores' não pode ser excluido"},
        {"DEL_GROUP", &guests, "O grupo 'Convidados' não pode ser excluido"},
        {"DEL_GROUP", &noGroup, "Grupo inexistente"},
        {"SET_USER", &duplicateNew, "Já existe um usuário com este login"},
        {"SET_USER", &noSuchGroup, "Grupo do usuário inexistente"},
        {"SET_USER", &backslash, "Parametros inválidos"},
        {"SET_USER", &globalUser, "Somente Cluster Masters pode alterar ou criar usuários globais"},
        {"SET_GROUP", &duplicateGroup, "Já existe um grupo com este nome, escolha outro nome"},
        {"SET_GROUP", &globalGroup, "Somente Cluster Masters pode alterar ou criar grupos globais"},
        {"SET_GROUP", &slashGroup, "Parametros inválidos"},
        {"GET_USER", &nobody, "Usuário inexistente"},
        {"GET_GROUP", &noGroup, "Grupo inexistente"},
        {"LIST_AD_USERS", nullptr, "Comando desconhecido"},
        {"NO_SUCH_WORD", nullptr, "Comando desconhecido"},
    };
    // Each refusal must leave both counts and both stored maps as they were; the maps are copied
    // before the call, so any write left behind is caught.
    for (const Case& c : cases) {
        const auto usersBefore = env.storedUsers;
        const auto groupsBefore = env.storedGroups;
        const int users = base->userCount(), groups = base->groupCount();
        Reply r = run(c.command, c.argument);
        EXPECT_FALSE(r.ok) << c.command << " " << c.error;
        EXPECT_EQ(r.error, c.error) << c.command;
        EXPECT_EQ(base->userCount(), users) << c.command << " " << c.error;
        EXPECT_EQ(base->groupCount(), groups) << c.command << " " << c.error;
        EXPECT_EQ(env.storedUsers, usersBefore) << c.command << " " << c.error;
        EXPECT_EQ(env.storedGroups, groupsBefore) << c.command << " " << c.error;
    }
}

// "<BROKEN" cannot be loaded, so each command that reads a body fails with the invalid-parameters
// error before acting.
TEST_F(UserDbCommands, UnloadableBodiesAreInvalidParameters) {
    for (const char* command : {"GET_USER", "GET_GROUP", "SET_USER", "SET_GROUP", "DEL_USER", "DEL_GROUP",
                                "AUTH_USER", "GET_GROUP_USERS"}) {
        Reply r = runText(command, "<BROKEN");
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.error, "Parametros inválidos") << command;
    }
    // SET_AUTH_CONFIG reports its own error for an unloadable body.
    Reply r = runText("SET_AUTH_CONFIG", "<BROKEN");
    EXPECT_EQ(r.error, "Erro obtendo a configuração de autenticação");
}

TEST_F(UserDbCommands, SetUserStoresTheNormalisedLoginAndRefusesItTwice) {
    UserInfo u = userRecord("  JO\xC3O Silva ", "Vendas", "x");  // "JOÃO" in cp1252
    // The spaces are trimmed, the letters are folded to lower case, and the id defaults to the
    // folded login; repVersion takes the clock at save time.
    ASSERT_TRUE(run("SET_USER", &u).ok);
    UserRef stored = base->findUserByLogin("joao silva");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->login, "joao silva");
    EXPECT_EQ(stored->userId, "joao silva");
    EXPECT_EQ(stored->repVersion, env.clock);
    EXPECT_EQ(env.storedUsers.count("joao silva"), 1u);
    // The same record again now collides with its own normalised login.
    Reply again = run("SET_USER", &u);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "Já existe um usuário com este login");
}

TEST_F(UserDbCommands, LoginFoldingTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC", "abc"},
        {"\xC0\xC5\xE0\xE5", "aaaa"},
        {"\xC7\xE7", "cc"},
        {"\xC8\xCB\xE8\xEA", "eeee"},
        {"\xEB", "\xEB"},  // ë stays
        {"\xCC\xCF\xEC\xEF", "iiii"},
        {"\xD1\xF1", "nn"},
        {"\xD2\xD6\xF2\xF6", "oooo"},
        {"\xD9\xDC\xF9\xFC", "uuuu"},
        {"\xDD\xFD", "yy"},
        {"a\xA0" "b", "a b"},
        {"ab\xFF" "cd", "ab"},
        {"\t a\x01" "b \n", "a b"},
        {"   ", ""},
    };
    // The expected outputs show case folding, trimming, runs of inner blanks and control bytes
    // squeezed to one space, one letter kept as is, and a login cut short at one byte.
    for (const Case& c : cases) EXPECT_EQ(normaliseLogin(RcString(c.in)), c.out) << c.in;
}

TEST_F(UserDbCommands, ChangingAUserKeepsItsPasswordAndMovesItsKey) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    // The id "maria" picks the record to change, the login renames it, and the empty password
    // keeps the stored one.
    UserInfo change = userRecord("mariana", "Vendas", "", "maria");
    ASSERT_TRUE(run("SET_USER", &change).ok);
    EXPECT_FALSE(base->findUserByLogin("maria"));
    UserRef u = base->findUserByLogin("mariana");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->password, "pw1");
    EXPECT_EQ(u->userId, "mariana");
    // Two users: the seeded administrador and the renamed mariana.
    EXPECT_EQ(base->userCount(), 2);
    EXPECT_EQ(env.storedUsers.count("maria"), 0u);
    EXPECT_EQ(env.storedUsers.count("mariana"), 1u);
    // The rename ends the sessions of the old login.
    EXPECT_EQ(env.endedSessions, std::vector<std::string>{"maria"});
}

TEST_F(UserDbCommands, AFailedRegistryWriteFailsTheChangeAndLeavesTheListsAsTheyWere) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    GroupInfo compras = groupRecord("Compras");
    ASSERT_TRUE(run("SET_GROUP", &compras).ok);
    UserInfo fresh = userRecord("jose", "Vendas", "x");
    UserInfo renamed = userRecord("mariana", "Vendas", "", "maria");
    GroupInfo newGroup = groupRecord("Suporte");
    GroupInfo renamedGroup = groupRecord("Compras2", "Compras");
    StringParam maria("maria"), comprasName("Compras");
    struct Case {
        const char* command;
        ParamLoader* argument;
        const char* error;
    } cases[] = {
        {"SET_USER", &fresh, "O usuário não pôde ser gravado no registro"},
        {"SET_USER", &renamed, "O usuário não pôde ser gravado no registro"},
        {"SET_GROUP", &newGroup, "O grupo não pôde ser gravado no registro"},
        {"SET_GROUP", &renamedGroup, "O grupo não pôde ser gravado no registro"},
        {"DEL_USER", &maria, "O usuário não pôde ser apagado do registro"},
        {"DEL_GROUP", &comprasName, "O grupo não pôde ser apagado do registro"},
    };
    // Writes fail only from here on, so the setup above was stored normally.
    env.failWrites = true;
    for (const Case& c : cases) {
        SafeUserList before, after;
        // The serialised snapshots before and after each case must match exactly, so neither list
        // may keep a half-applied change.
        base->snapshot(before, false);
        Reply r = run(c.command, c.argument);
        EXPECT_FALSE(r.ok) << c.command << " " << c.error;
        EXPECT_EQ(r.error, c.error) << c.command;
        base->snapshot(after, false);
        EXPECT_EQ(std::string(StringSerializer::toText(after).c_str()), StringSerializer::toText(before).c_str()) << c.command << " " << c.error;
    }
    ASSERT_TRUE(base->findUserByLogin("maria"));
    EXPECT_EQ(base->findUserByLogin("maria")->password, "pw1");
    EXPECT_TRUE(base->findGroup("Compras"));
    // When a write fails, no group removal and no session end reach the environment.
    EXPECT_TRUE(env.removedGroups.empty());
    EXPECT_TRUE(env.endedSessions.empty());
}

TEST_F(UserDbCommands, ChangingAUserToAnotherUsersLoginIsRefused) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    ASSERT_TRUE(addUser("jose", "Vendas", "pw2"));
    // A rename onto a login that another user already has is refused like a duplicate new user.
    UserInfo change = userRecord("jose", "Vendas", "", "maria");
    Reply r = run("SET_USER", &change);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Já existe um usuário com este login");
    // jose keeps his own password, so the refused change did not write over him.
    EXPECT_EQ(base->findUserByLogin("jose")->password, "pw2");
    EXPECT_TRUE(base->findUserByLogin("maria"));
}

TEST_F(UserDbCommands, TheAdministratorKeepsItsBuiltInId) {
    // The id $ADMIN$ picks the administrator. Unlike other users, its id is not replaced by the
    // login, and the empty password keeps "segredo".
    UserInfo change = userRecord("administrador", "Administradores", "", "$ADMIN$");
    ASSERT_TRUE(run("SET_USER", &change).ok);
    UserRef u = base->findUserByLogin("administrador");
    EXPECT_EQ(u->userId, "$ADMIN$");
    EXPECT_EQ(u->password, "segredo");
}

TEST_F(UserDbCommands, GetUserHidesThePasswordAndListUsersShowsItToAdministratorsOnly) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    // Mixed-case login; the lookup folds it before searching.
    StringParam login("Maria");
    Reply get = run("GET_USER", &login);
    ASSERT_TRUE(get.ok) << get.error;
    EXPECT_NE(get.body.find("<string name=\"LOGIN\">maria</string>"), std::string::npos) << get.body;
    // GET_USER leaves the password out of its output.
    EXPECT_EQ(get.body.find("pw1"), std::string::npos);
    Reply list = run("LIST_USERS");
    ASSERT_TRUE(list.ok);
    // rfind with position 0 returns 0 only when the body starts with the tag.
    EXPECT_EQ(list.body.rfind("<USER_LIST>", 0), 0u) << list.body;
    EXPECT_NE(list.body.find("pw1"), std::string::npos);
    EXPECT_NE(list.body.find("segredo"), std::string::npos);
    // For an auditor, LIST_USERS still lists the users but leaves out every password.
    Reply audited = run("LIST_USERS", nullptr, kRoleAuditor);
    ASSERT_TRUE(audited.ok);
    EXPECT_EQ(audited.body.find("pw1"), std::string::npos);
    EXPECT_EQ(audited.body.find("segredo"), std::string::npos);
    EXPECT_NE(audited.body.find("maria"), std::string::npos);
}

TEST_F(UserDbCommands, GroupsListGetAndReplace) {
    Reply names = run("GET_GROUPLIST");
    ASSERT_TRUE(names.ok);
    EXPECT_NE(names.body.find("<STRINGLIST_PARAM>"), std::string::npos);
    EXPECT_NE(names.body.find(">Vendas<"), std::string::npos);
    Reply all = run("LIST_GROUPS");
    EXPECT_EQ(all.body.rfind("<GROUP_LIST>", 0), 0u) << all.body;

    // Id "Vendas" renames that group; the id then follows the new name, and the count stays at the
    // four seeded groups.
    GroupInfo rename = groupRecord("Comercial", "Vendas");
    ASSERT_TRUE(run("SET_GROUP", &rename).ok);
    EXPECT_FALSE(base->findGroup("Vendas"));
    ASSERT_TRUE(base->findGroup("Comercial"));
    EXPECT_EQ(base->findGroup("Comercial")->groupId, "Comercial");
    EXPECT_EQ(env.storedGroups.count("Comercial"), 1u);
    EXPECT_EQ(base->groupCount(), 4);

    // A built-in group keeps its $AUDIT$ id through a rename.
    GroupInfo renameAudit = groupRecord("Auditoria", "$AUDIT$");
    ASSERT_TRUE(run("SET_GROUP", &renameAudit).ok);
    EXPECT_EQ(base->findGroup("Auditoria")->groupId, "$AUDIT$");

    GroupInfo domain = groupRecord("Dominio");
    // A group tied to a domain group is added through setGroup; under this fake, GET_GROUP then
    // fails with the domain-server error.
    domain.ntGroup = "DOM\\x";
    RcString error;
    ASSERT_TRUE(base->setGroup(domain, error));
    StringParam dom("Dominio");
    EXPECT_EQ(run("GET_GROUP", &dom).error, "Grupo não existe no servidor de domínio");
    StringParam com("Comercial");
    Reply got = run("GET_GROUP", &com);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.body.rfind("<GROUP_INFO>", 0), 0u);
}

TEST_F(UserDbCommands, TheGuestsGroupIsProtectedUnderBothSpellings) {
    // $GUEST$, a second spelling beside the seeded $GUESTS$, is protected too, and the refusal
    // names the Convidados group.
    GroupInfo old = groupRecord("Visitantes", "$GUEST$");
    RcString e;
    ASSERT_TRUE(base->setGroup(old, e));
    EXPECT_EQ(base->findGroup("Visitantes")->groupId, "$GUEST$");
    StringParam name("Visitantes");
    EXPECT_EQ(run("DEL_GROUP", &name).error, "O grupo 'Convidados' não pode ser excluido");
}

TEST_F(UserDbCommands, DeletesRemoveKeysSessionsAndGroupSettings) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    StringParam login("maria"), group("Vendas");
    // Deleting a user drops its stored key and ends its sessions.
    ASSERT_TRUE(run("DEL_USER", &login).ok);
    EXPECT_EQ(env.storedUsers.count("maria"), 0u);
    EXPECT_EQ(env.endedSessions, std::vector<std::string>{"maria"});
    // Deleting a group also asks the environment to remove the group from every service.
    ASSERT_TRUE(run("DEL_GROUP", &group).ok);
    EXPECT_FALSE(base->findGroup("Vendas"));
    EXPECT_EQ(env.removedGroups, std::vector<std::string>{"Vendas"});
}

TEST_F(UserDbCommands, AuthUserAndTheAuthSettings) {
    LoginParams good, bad;
    good.login = "administrador";
    good.password = "segredo";
    bad.login = "administrador";
    bad.password = "errada";
    Reply ok = run("AUTH_USER", &good);
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.body.rfind("<USER_INFO>", 0), 0u);
    // A wrong password gives one message that does not say whether the login, the password or a
    // block was at fault.
    EXPECT_EQ(run("AUTH_USER", &bad).error, "Usuário ou senha inválidos, ou conta bloqueada");

    Reply defaults = run("GET_AUTH_CONFIG");
    // GET_AUTH_CONFIG shows the default threshold of 3 even though nothing is stored yet.
    EXPECT_NE(defaults.body.find("<integer name=\"BLOCKBADLOGINS\">3</integer>"), std::string::npos) << defaults.body;
    EXPECT_FALSE(base->failedLoginCountingOn());  // nothing stored yet: no counting
    UserBaseConfig c;
    c.blockBadLogins = 5;
    c.badLoginDenyTime = 60;
    // Storing the settings saves their text and turns counting on.
    ASSERT_TRUE(run("SET_AUTH_CONFIG", &c).ok);
    EXPECT_NE(env.savedConfig.find("<integer name=\"BLOCKBADLOGINS\">5</integer>"), std::string::npos);
    EXPECT_TRUE(base->failedLoginCountingOn());
    env.failWrites = true;
    // With writes failing, SET_AUTH_CONFIG reports failure.
    Reply failed = run("SET_AUTH_CONFIG", &c);
    EXPECT_FALSE(failed.ok);
}

// Auditors read the settings without the directory account's password, as they read the
// users without theirs; nothing of what is held changes.
TEST_F(UserDbCommands, AnAuditorSeesTheAuthSettingsWithTheDirectoryPasswordBlanked) {
    UserBaseConfig c;
    c.adUser = "leitor";
    c.adPassword = "segredo-ad";
    ASSERT_TRUE(run("SET_AUTH_CONFIG", &c).ok);
    Reply administrator = run("GET_AUTH_CONFIG");
    ASSERT_TRUE(administrator.ok);
    EXPECT_NE(administrator.body.find(">segredo-ad<"), std::string::npos) << administrator.body;
    Reply audited = run("GET_AUTH_CONFIG", nullptr, kRoleAuditor);
    ASSERT_TRUE(audited.ok);
    EXPECT_EQ(audited.body.find("segredo-ad"), std::string::npos) << audited.body;
    EXPECT_NE(audited.body.find(">leitor<"), std::string::npos) << audited.body;
    // Only the auditor's output is blanked; the password held by the base stays as set.
    EXPECT_STREQ(base->authConfig().adPassword.c_str(), "segredo-ad");
}

TEST_F(UserDbCommands, ExpiredUsersLeaveAndTheBaseIsSaved) {
    ASSERT_TRUE(addUser("temp", "Vendas", "x"));
    UserInfo t = *base->findUserByLogin("temp");
    // Expiry at clock + 100; the user is removed once the clock reaches exactly that time, so the
    // limit counts as expired.
    t.expirationTime = static_cast<int32_t>(env.clock + 100);
    // An empty password keeps the stored one on this change.
    t.password = "";
    RcString e;
    ASSERT_TRUE(base->setUser(t, e));
    EXPECT_EQ(base->expireUsers(), 0);
    // No whole-list save while nothing has expired.
    EXPECT_EQ(env.wholeSaves, 0);
    env.clock += 100;
    EXPECT_EQ(base->expireUsers(), 1);
    EXPECT_FALSE(base->findUserByLogin("temp"));
    // One whole-list save after the expired user is removed.
    EXPECT_EQ(env.wholeSaves, 1);
}

TEST_F(UserDbCommands, UserRecordsTakenOutStayValidForTheirHolders) {
    ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
    // A UserRef keeps its record alive after the user is deleted from the base.
    UserRef held = base->findUserByLogin("maria");
    StringParam login("maria");
    ASSERT_TRUE(run("DEL_USER", &login).ok);
    EXPECT_EQ(held->login, "maria");  // the sanitizer build catches a freed record
}

}  // namespace

// The password change of the HTTP administration handler: the record is stored with the
// new password; a failed write keeps the old one; an unknown login changes nothing.
TEST_F(UserBaseFixture, SetUserPasswordStoresTheRecordOrKeepsTheOldOne) {
    RcString error;
    // The login is matched ignoring case, so "Administrador" finds the stored "administrador".
    ASSERT_TRUE(base->setUserPassword("Administrador", RcString("novo"), error)) << error.c_str();
    EXPECT_STREQ("novo", base->findUserByLogin("administrador")->password.c_str());
    // The stored record text carries the new password.
    EXPECT_NE(std::string::npos, env.storedUsers["administrador"].find(">novo<"));
    env.failWrites = true;
    EXPECT_FALSE(base->setUserPassword("administrador", RcString("outro"), error));
    // A failed write leaves the old password in memory as well.
    EXPECT_STREQ("novo", base->findUserByLogin("administrador")->password.c_str());
    env.failWrites = false;
    // An unknown login fails.
    EXPECT_FALSE(base->setUserPassword("ninguem", RcString("x"), error));
}
