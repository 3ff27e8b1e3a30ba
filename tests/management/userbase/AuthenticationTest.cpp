/*
 * Tests the user base's login path against the fake environment, one call at a time. They cover
 * the password and address methods, the failed-login count that blocks an address after three
 * distinct failures, the loopback and configured-network exceptions, token renewal and lifetime,
 * and roles. The fixture adds maria in Vendas with default settings, and login() always asks for
 * the MANAGER service. Time moves only when a test adds seconds to env.clock, so idle and token
 * expiry are tested by advancing it.
 */
#include <gtest/gtest.h>

#include "core/codec/DottedAddress.h"
#include "UserBaseFixture.h"

namespace {

// A malformed text records a test failure without stopping the test, and the caller carries on
// with the returned value.
uint32_t ip(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(parseDottedAddress(text, std::strlen(text), &a, DottedSyntax::Strict));
    return a;
}

class Authentication : public UserBaseFixture {
protected:
    void SetUp() override {
        UserBaseFixture::SetUp();
        ASSERT_TRUE(addUser("maria", "Vendas", "pw1"));
        UserBaseConfig c;  // BLOCKBADLOGINS 3, idle 300, deny 86400
        base->setAuthConfig(c);
    }
    // Pass a token to receive the id a successful password login creates; the default nullptr asks
    // for none.
    UserRef login(const char* user, const char* password, const char* from, RcString* token = nullptr) {
        return base->authenticateUser(user, password, ip(from), "MANAGER", token);
    }
};

TEST_F(Authentication, RightPasswordGivesTheUserAndATokenWrongGivesNone) {
    RcString token;
    // The lookup ignores case: "Maria" finds the stored login "maria".
    UserRef u = login("Maria", "pw1", "10.1.1.1", &token);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->login, "maria");
    EXPECT_EQ(token.length(), 18);  // "%04X%04X%02X" of a 32-bit random, the time and the counter
    RcString none;
    // Passwords compare with case, and a failed login leaves the token empty.
    EXPECT_FALSE(login("maria", "PW1", "10.1.1.1", &none));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(login("ghost", "pw1", "10.1.1.1"));
    // The fake writes each auth line as kind, address text and message; kind 0 is the successful
    // login above.
    EXPECT_EQ(env.authLines.front(), "0 10.1.1.1 LOGIN OK");
}

TEST_F(Authentication, ThreeDifferentFailuresBlockTheAddressAndIdenticalRetriesCountOnce) {
    const uint32_t a = ip("10.2.2.2");
    EXPECT_FALSE(login("maria", "x1", "10.2.2.2"));
    EXPECT_FALSE(login("maria", "x1", "10.2.2.2"));  // identical: not counted
    EXPECT_EQ(base->failedLoginCount(a), 1);
    EXPECT_FALSE(login("maria", "x2", "10.2.2.2"));
    EXPECT_EQ(base->failedLoginCount(a), 2);
    EXPECT_TRUE(env.denied.empty());
    // An unknown login counts against the address like a wrong password; this is the third
    // distinct failure, so it blocks.
    EXPECT_FALSE(login("ghost", "x3", "10.2.2.2"));
    ASSERT_EQ(env.denied.size(), 1u);
    EXPECT_EQ(env.denied[0].first, a);
    // The block lasts the default deny time of 86400 seconds.
    EXPECT_EQ(env.denied[0].second, 86400);
    // Applying the block resets the address's count to 0.
    EXPECT_EQ(base->failedLoginCount(a), 0);
    EXPECT_EQ(env.logLines.back(), "2 MANAGER: Bloqueando IP 10.2.2.2 devido a login ou senha inválidos");
}

// A guessed token counts like a guessed password, the token standing as the password.
TEST_F(Authentication, WrongTokensCountAsFailedLoginsAndBlockTheAddress) {
    const uint32_t a = ip("10.2.2.3");
    base->countFailedToken("AAAA0001", a, "MANAGER");
    base->countFailedToken("AAAA0001", a, "MANAGER");   // identical: not counted
    EXPECT_EQ(base->failedLoginCount(a), 1);
    EXPECT_FALSE(login("maria", "x1", "10.2.2.3"));      // passwords and tokens share the count
    EXPECT_EQ(base->failedLoginCount(a), 2);
    base->countFailedToken("AAAA0002", 0, "MANAGER");    // no address: nothing to count
    EXPECT_TRUE(env.denied.empty());
    // Two tokens and one password make this the third distinct failure for the address, which
    // reaches the threshold.
    base->countFailedToken("AAAA0002", a, "MANAGER");
    ASSERT_EQ(env.denied.size(), 1u);
    EXPECT_EQ(env.denied[0].first, a);
    EXPECT_EQ(env.logLines.back(), "2 MANAGER: Bloqueando IP 10.2.2.3 devido a token inválido");
}

// 127.0.0.1 is never blocked, and the line at the threshold says so instead of a block.
TEST_F(Authentication, LoopbackAtTheThresholdIsSaidNotBlocked) {
    // Three distinct failures reach the threshold, but loopback is exempt.
    for (const char* pw : {"x1", "x2", "x3"}) EXPECT_FALSE(login("maria", pw, "127.0.0.1"));
    EXPECT_TRUE(env.denied.empty());
    ASSERT_FALSE(env.logLines.empty());
    EXPECT_EQ(env.logLines.back(), "2 MANAGER: Não bloqueando IP 127.0.0.1 (endereço local)");
    // Every log line is checked, so a block message written anywhere during the run would also
    // fail the test.
    for (const std::string& line : env.logLines) EXPECT_EQ(line.find("Bloqueando"), std::string::npos) << line;
}

TEST_F(Authentication, AnAddressInsideAConfiguredNetworkIsCountedButNeverBlocked) {
    const uint32_t a = ip("192.168.0.9");
    // The fake reports only this exact address as inside a configured network.
    env.configured.insert(a);
    for (const char* pw : {"a", "b", "c", "d"}) EXPECT_FALSE(login("maria", pw, "192.168.0.9"));
    EXPECT_TRUE(env.denied.empty());
    // All four failures stay counted past the threshold, because no block happens to reset them.
    EXPECT_EQ(base->failedLoginCount(a), 4);
}

TEST_F(Authentication, ARefusedAddressFailsAtOnceWithoutCountingButLoopbackPasses) {
    // A refusal ends the login before the password is checked and before counting, so even the
    // right password fails and no auth line is written.
    env.refused.insert(ip("10.9.9.9"));
    env.refused.insert(ip("127.0.0.1"));
    EXPECT_FALSE(login("maria", "pw1", "10.9.9.9"));
    EXPECT_EQ(base->failedLoginCount(ip("10.9.9.9")), 0);
    EXPECT_TRUE(env.authLines.empty());
    // Loopback gets through even though it is listed as refused.
    EXPECT_TRUE(login("maria", "pw1", "127.0.0.1"));
}

TEST_F(Authentication, OnlyASuccessfulLoginClearsTheCount) {
    const uint32_t a = ip("10.3.3.3");
    EXPECT_FALSE(login("maria", "bad1", "10.3.3.3"));
    EXPECT_FALSE(login("maria", "bad2", "10.3.3.3"));
    EXPECT_EQ(base->failedLoginCount(a), 2);
    EXPECT_TRUE(login("maria", "pw1", "10.3.3.3"));
    // A success resets the count to 0; failures alone never lower it.
    EXPECT_EQ(base->failedLoginCount(a), 0);
}

TEST_F(Authentication, FailuresExpireAfterTheIdleTime) {
    const uint32_t a = ip("10.4.4.4");
    EXPECT_FALSE(login("maria", "bad1", "10.4.4.4"));
    EXPECT_FALSE(login("maria", "bad2", "10.4.4.4"));
    // 301 seconds is one past the idle time of 300, so the earlier failures are dropped the next
    // time they are read.
    env.clock += 301;
    EXPECT_EQ(base->failedLoginCount(a), 0);
    EXPECT_FALSE(login("maria", "bad3", "10.4.4.4"));
    // The count starts again at 1, not 3, and stays below the threshold.
    EXPECT_EQ(base->failedLoginCount(a), 1);
    EXPECT_TRUE(env.denied.empty());
}

TEST_F(Authentication, BlockBadLoginsZeroTurnsCountingOff) {
    UserBaseConfig off;
    off.blockBadLogins = 0;
    base->setAuthConfig(off);
    for (const char* pw : {"a", "b", "c", "d"}) EXPECT_FALSE(login("maria", pw, "10.5.5.5"));
    EXPECT_EQ(base->failedLoginCount(ip("10.5.5.5")), 0);
    EXPECT_TRUE(env.denied.empty());
    // With a threshold of 0 the base reports counting as off.
    EXPECT_FALSE(base->failedLoginCountingOn());
}

TEST_F(Authentication, AddressMethodLogsInWithAnEmptyLoginAndNoToken) {
    UserInfo u;
    u.login = "rede";
    u.group = "Vendas";
    // With this auth type and network, the user logs in by its address alone, with an empty login
    // and password.
    u.userAuthType = "|2|";
    // Address and netmask: any address whose first byte is 10 matches.
    u.userIp = "10.0.0.0/255.0.0.0";
    RcString e;
    ASSERT_TRUE(base->setUser(u, e));
    RcString token;
    UserRef found = base->authenticateUser("", "", ip("10.1.2.3"), "MANAGER", &token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->login, "rede");
    EXPECT_TRUE(token.isEmpty());
    EXPECT_FALSE(base->authenticateUser("", "", ip("11.1.2.3"), "MANAGER", &token));
    EXPECT_EQ(env.authLines.back(), "6 11.1.2.3 nenhum método de autorização permitiu o login");
}

TEST_F(Authentication, SystemPasswordUsersNeverPassThePasswordMethod) {
    UserInfo u;
    u.login = "sys";
    u.group = "Vendas";
    u.password = "pw";
    // A system-password user is refused by the password method even with the matching password.
    u.sysPasswd = true;
    RcString e;
    ASSERT_TRUE(base->setUser(u, e));
    EXPECT_FALSE(login("sys", "pw", "10.6.6.6"));
}

TEST_F(Authentication, TokensRenewAfterFiveMinutesAndDieAfterTwenty) {
    RcString token = base->createToken("maria", "MANAGER");
    ASSERT_FALSE(token.isEmpty());
    RcString presented = token;
    // presented is an in/out argument: a valid token for the same service leaves it unchanged
    // while it is still fresh.
    EXPECT_TRUE(base->userByToken(presented, ip("10.1.1.1"), "MANAGER"));
    EXPECT_EQ(presented, token);
    RcString other = token;
    EXPECT_FALSE(base->userByToken(other, ip("10.1.1.1"), "HTTP"));  // another service

    env.clock += 301;
    // After 300 seconds the token is still accepted, but userByToken replaces presented with a new
    // id.
    EXPECT_TRUE(base->userByToken(presented, ip("10.1.1.1"), "MANAGER"));
    EXPECT_NE(presented, token);                // renewed
    RcString old = token;
    EXPECT_FALSE(base->userByToken(old, 0, "MANAGER"));  // the old id is gone

    env.clock += 1201;  // older than the lifetime: refused at once, before any sweep
    RcString late = presented;
    // presented was issued at the renewal more than 1200 seconds earlier, past the twenty-minute
    // lifetime.
    EXPECT_FALSE(base->userByToken(late, 0, "MANAGER"));
}

TEST_F(Authentication, DuplicateGivesASecondTokenForTheSameUser) {
    RcString token = base->createToken("maria", "MANAGER");
    RcString copy = base->duplicateToken(token);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_NE(copy, token);
    // The copy resolves to the same user for the same service.
    EXPECT_EQ(base->lookupToken(copy, "MANAGER"), "maria");
    // An unknown token gives an empty copy.
    EXPECT_TRUE(base->duplicateToken(RcString("NOPE")).isEmpty());
}

TEST_F(Authentication, NoRandomSourceNoToken) {
    // Without random bytes createToken gives an empty token instead of a weaker id.
    env.randomFails = true;
    EXPECT_TRUE(base->createToken("maria", "MANAGER").isEmpty());
}

TEST_F(Authentication, RolesComeFromTheGroupIds) {
    ASSERT_TRUE(addUser("auditor", "Auditores", "a"));
    // Roles follow the group ids seeded by the fixture: $ADMIN$ for Administradores and $AUDIT$
    // for Auditores, while Vendas is regular.
    EXPECT_EQ(base->roleOfUser(*base->findUserByLogin("administrador")), kRoleAdministrator);
    EXPECT_EQ(base->roleOfUser(*base->findUserByLogin("auditor")), kRoleAuditor);
    EXPECT_EQ(base->roleOfUser(*base->findUserByLogin("maria")), kRoleRegular);
}

TEST_F(Authentication, SystemTokensAreRecognised) {
    // A $SYSTEM$ token counts as a system token only when it was made for MANAGER.
    RcString sys = base->createToken("$SYSTEM$", "MANAGER");
    EXPECT_TRUE(base->isSystemToken(sys));
    EXPECT_FALSE(base->isSystemToken(base->createToken("maria", "MANAGER")));
    EXPECT_FALSE(base->isSystemToken(base->createToken("$SYSTEM$", "HTTP")));
}

}  // namespace
