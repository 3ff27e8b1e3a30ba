// Login: the user's methods, tokens and the failed-login count per address.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/codec/DottedAddress.h"
#include "core/net/IpPattern.h"
#include "management/userbase/LoginCaches.h"
#include "management/userbase/LoginText.h"
#include "management/userbase/UserBase.h"

namespace {
constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order

// Compares at most as many bytes as a stored field holds, so only that stored prefix is compared.
bool equalBounded(const char* stored, const RcString& given) {
    return std::strncmp(stored, given.c_str(), sizeof(FailedLoginRecord::lastLogin)) == 0;
}

// Zero-fills the field and then copies at most 127 bytes, so the field always ends in a NUL and
// longer texts are cut.
void copyBounded(char (&out)[128], const RcString& text) {
    std::memset(out, 0, sizeof out);
    std::strncpy(out, text.c_str(), sizeof out - 1);
}
}  // namespace

// Returns the authenticated user or null. With an empty login the user is picked by client address
// alone; with a login the named user must pass a method carrying the password bit. Failures are
// counted per address and a success clears that address's count.
UserRef UserBase::authenticateUser(const char* login, const char* password, uint32_t address,
                                   const char* service, RcString* tokenOut) {
    // The loopback address is never refused. A refused address returns null before anything is
    // logged or counted.
    if (address != kLoopback && env_.addressRefused(address)) return nullptr;

    LoginAttempt attempt;
    attempt.address = address;
    formatDottedAddress(address, attempt.addressText);
    attempt.login = login ? login : "";
    attempt.password = password ? password : "";
    attempt.service = service ? service : "";
    attempt.tokenOut = tokenOut;

    UserRef user;
    bool authenticated = false;
    // An empty login tries every user. Client names are resolved once here, which is why
    // checkUserAuth skips its own resolution when excluded is non-zero.
    if (attempt.login.isEmpty()) {
        resolveClientNames(attempt);
        // With allowed 2 and excluded 1, only methods with bit 2 and without bit 1 qualify. The
        // fallback (4, 3) takes methods with bit 4 and neither bit 1 nor bit 2. For example,
        // method 6 passes only the first search and method 5 passes neither.
        user = findUserByMethods(attempt, 2, 1);
        if (!user) user = findUserByMethods(attempt, 4, 3);
        if (!user) env_.authLog(6, attempt, "nenhum método de autorização permitiu o login");
        authenticated = user != nullptr;
    } else {
        user = findUserByLogin(attempt.login.c_str());
        if (!user) {
            attempt.namedNoUser = true;
        } else {
            // Allowed 1 and excluded 0 admit every method with the password bit, including
            // combined ones such as 3, which then also need the address to match.
            authenticated = checkUserAuth(*user, attempt, 1, 0);
            if (!authenticated) user = nullptr;
        }
    }
    // Address 0 is neither counted nor cleared. An unknown login is counted here; wrong passwords
    // were already counted inside checkUserAuth, so they are not counted twice.
    if (address != 0) {
        if (attempt.namedNoUser) countFailedLogin(attempt, "login ou senha inválidos");
        else if (authenticated) forgetFailures(address);
    }
    return user;
}

// The bad token stands in as the password, so sending the same token again does not raise the
// count. Setting triedPassword makes the failure count.
void UserBase::countFailedToken(const RcString& token, uint32_t address, const char* service) {
    if (address == 0) return;
    LoginAttempt attempt;
    attempt.address = address;
    formatDottedAddress(address, attempt.addressText);
    attempt.password = token;
    attempt.service = service ? service : "";
    attempt.triedPassword = true;
    countFailedLogin(attempt, "token inválido");
}

// Users are tried in list order and the first one that passes wins.
UserRef UserBase::findUserByMethods(LoginAttempt& attempt, int allowed, int excluded) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const UserRef& u : users_)
        if (checkUserAuth(*u, attempt, allowed, excluded)) return u;
    return nullptr;
}

// Each lookup runs only when the user list needs it (see computeLookupFlags) and its field is
// still empty, so repeated calls for one attempt cost at most one lookup each.
void UserBase::resolveClientNames(LoginAttempt& attempt) {
    if (reverseDns_ && attempt.hostName.isEmpty()) attempt.hostName = env_.reverseLookup(attempt.address);
    static const uint8_t kZero[6] = {};
    if (macLookup_ && std::memcmp(attempt.mac, kZero, 6) == 0) env_.macAddress(attempt.address, attempt.mac);
}

// Tries the user's USER_AUTH_TYPE numbers in order and returns true on the first one that passes.
// A failed password logs the failure, counts it, clears any token output and moves on to the next
// number.
bool UserBase::checkUserAuth(UserInfo& user, LoginAttempt& attempt, int allowed, int excluded) {
    if (user.userAuthType.isEmpty()) {
        env_.authLog(5, attempt, "Nenhuma configurção de autenticação de usuário foi estabelecida");
        return false;
    }
    for (int m : authMethodNumbers(user.userAuthType.c_str())) {
        // For example, with allowed 1 and excluded 0, the number 2 is skipped and the number 3 is
        // tried.
        if ((m & allowed) == 0 || (m & excluded) != 0) continue;
        bool passwordPassed = false;
        if (m & 1) {
            attempt.triedPassword = true;
            // No system-password check exists: such users never pass this method.
            const bool ok = !user.sysPasswd && user.password == attempt.password;
            if (!ok) {
                env_.authLog(5, attempt, "login ou senha inválidos");
                if (attempt.address != 0) countFailedLogin(attempt, "login ou senha inválidos");
                if (attempt.tokenOut) *attempt.tokenOut = RcString();
                continue;
            }
            passwordPassed = true;
        }
        bool passed = false;
        if (m & 2) {
            // USER_IP passes on an exact match with the dotted address, a case-insensitive match
            // with the host name, or a match of the address against the USER_IP pattern.
            if (excluded == 0) resolveClientNames(attempt);
            if (!user.userIp.isEmpty() &&
                (user.userIp == attempt.addressText ||
                 (!attempt.hostName.isEmpty() && user.userIp.upper() == attempt.hostName.upper()) ||
                 ipMatches(attempt.address, user.userIp.c_str()))) {
                env_.authLog(5, attempt, "casou IP");
                passed = true;
            }
        } else if (m & 4) {
            if (excluded == 0) resolveClientNames(attempt);
            // Bit 4 passes without any further check once names are resolved. If the same number
            // also carries bit 1, the password must still have passed above.
            passed = true;
        } else if (passwordPassed) {
            passed = true;
        }
        if (!passed) continue;
        // Tokens are issued only after a password check. Logins by address or bit 4 alone get
        // none.
        if (passwordPassed && attempt.tokenOut)
            *attempt.tokenOut = createToken(user.login.c_str(), attempt.service.c_str());
        env_.authLog(0, attempt, "LOGIN OK");
        return true;
    }
    return false;
}

// Records one failure for the attempt's address and blocks the address once its count reaches the
// threshold. Blocking happens after badLoginLock_ is released.
void UserBase::countFailedLogin(LoginAttempt& attempt, const char* reason) {
    bool block = false;
    {
        std::lock_guard<std::mutex> hold(badLoginLock_);
        if (!badLogins_) return;
        FailedLoginRecord r;
        const bool known = badLogins_->find(attempt.address, r);
        const bool counts = attempt.triedPassword || attempt.namedNoUser;
        // The first failure of an address always starts at 1, even when no password was tried.
        if (!known) {
            r = FailedLoginRecord();
            r.count = 1;
        } else if (counts && (!equalBounded(r.lastLogin, attempt.login) ||
                              !equalBounded(r.lastPassword, attempt.password))) {
            ++r.count;
        }
        if (counts) {
            copyBounded(r.lastLogin, attempt.login);
            copyBounded(r.lastPassword, attempt.password);
        }
        // Every failure refreshes lastFailure, which keeps the record from expiring while failures
        // continue.
        r.lastFailure = static_cast<int32_t>(env_.now());
        // For example, with a threshold of 3, failures with three different passwords reach 3 and
        // the record is dropped so counting restarts. Addresses in the configured network are only
        // recorded, never blocked.
        if (r.count >= badLogins_->threshold() && !env_.addressInConfiguredNetwork(attempt.address)) {
            badLogins_->erase(attempt.address);
            block = true;
        } else {
            badLogins_->store(attempt.address, r);
        }
    }
    if (!block) return;
    RcString line;
    // 0.0.0.0 and 127.0.0.1 are never blocked: the line says so rather than a block.
    if (attempt.address == 0 || attempt.address == kLoopback) {
        line.format("%s: Não bloqueando IP %s (endereço local)", attempt.service.c_str(), attempt.addressText);
        env_.logLine(2, line.c_str());
        return;
    }
    line.format("%s: Bloqueando IP %s devido a %s", attempt.service.c_str(), attempt.addressText, reason);
    env_.logLine(2, line.c_str());
    env_.denyAddress(attempt.service.c_str(), reason, attempt.address, denyTime_);
}

void UserBase::forgetFailures(uint32_t address) {
    std::lock_guard<std::mutex> hold(badLoginLock_);
    if (badLogins_) badLogins_->erase(address);
}

// Returns 0 when counting is off or the address has no record.
int UserBase::failedLoginCount(uint32_t address) {
    std::lock_guard<std::mutex> hold(badLoginLock_);
    FailedLoginRecord r;
    return badLogins_ && badLogins_->find(address, r) ? r.count : 0;
}

bool UserBase::failedLoginCountingOn() {
    std::lock_guard<std::mutex> hold(badLoginLock_);
    return badLogins_ != nullptr;
}

// A blockBadLogins value of 0 turns counting off and drops every record. Otherwise that value
// becomes the threshold, and an existing cache keeps its records under the new limits. lock_ is
// released inside authConfig before badLoginLock_ is taken.
void UserBase::applyAuthSettings() {
    UserBaseConfig c = authConfig();
    authVerbosity_ = c.logVerbosity;
    env_.setAuthVerbosity(c.logVerbosity);
    denyTime_ = c.badLoginDenyTime;
    std::lock_guard<std::mutex> hold(badLoginLock_);
    if (c.blockBadLogins == 0) {
        badLogins_.reset();
        return;
    }
    if (!badLogins_)
        badLogins_.reset(new InvalidAccessCache([this] { return env_.now(); }, c.blockBadLogins, c.badLoginIdleTime));
    else
        badLogins_->setLimits(c.blockBadLogins, c.badLoginIdleTime);
}

// --- tokens ---

RcString UserBase::newTokenId() {
    // Builds the id from a random word, the clock and a running counter. %04X is a minimum width,
    // so 0xABCD1234 prints all eight digits. Callers hold tokenLock_, which guards the counter.
    uint32_t random = 0;
    if (!env_.randomBytes(&random, sizeof random)) return RcString();
    RcString id;
    id.format("%04X%04X%02X", random, static_cast<uint32_t>(env_.now()), ++tokenCounter_);
    return id;
}

RcString UserBase::createToken(const char* userName, const char* service) {
    std::lock_guard<std::mutex> hold(tokenLock_);
    TokenEntry e;
    e.id = newTokenId();
    if (e.id.isEmpty()) return RcString();   // no random source: no token
    e.userName = userName ? userName : "";
    e.service = service ? service : "";
    e.created = env_.now();
    tokens_->store(e);
    return e.id;
}

// Returns the token's user name, or empty when the token is unknown, belongs to another service or
// is past kTokenLifetime; an expired token is also erased.
RcString UserBase::lookupToken(RcString& token, const char* service) {
    std::lock_guard<std::mutex> hold(tokenLock_);
    TokenEntry e;
    if (token.isEmpty() || !tokens_->find(token, e) || e.service != (service ? service : "")) return RcString();
    const int64_t age = env_.now() - e.created;
    if (age > kTokenLifetime) {
        tokens_->erase(token);
        return RcString();
    }
    // An older token is swapped for a new id with a fresh creation time, and the caller's token is
    // updated. If no new id can be made, the old token is already gone and the result is empty.
    if (age > kTokenRenewAge) {
        tokens_->erase(token);
        TokenEntry fresh;
        fresh.id = newTokenId();
        if (fresh.id.isEmpty()) return RcString();
        fresh.userName = e.userName;
        fresh.service = e.service;
        fresh.created = env_.now();
        tokens_->store(fresh);
        token = fresh.id;
    }
    return e.userName;
}

UserRef UserBase::userByToken(RcString& token, uint32_t address, const char* service) {
    RcString user = lookupToken(token, service);
    if (user.isEmpty()) return nullptr;
    return findUserByLogin(user.c_str());
}

// Checks without renewing: the token must belong to MANAGER and $SYSTEM$ and be within its
// lifetime.
bool UserBase::isSystemToken(const RcString& token) {
    std::lock_guard<std::mutex> hold(tokenLock_);
    TokenEntry e;
    return !token.isEmpty() && tokens_->find(token, e) && e.service == "MANAGER" &&
           e.userName == "$SYSTEM$" && env_.now() - e.created <= kTokenLifetime;
}

// The entry is copied out and tokenLock_ released before createToken, which takes that
// non-recursive mutex itself.
RcString UserBase::duplicateToken(const RcString& token) {
    TokenEntry e;
    {
        std::lock_guard<std::mutex> hold(tokenLock_);
        if (token.isEmpty() || !tokens_->find(token, e)) return RcString();
        if (env_.now() - e.created > kTokenLifetime) return RcString();
    }
    return createToken(e.userName.c_str(), e.service.c_str());
}
