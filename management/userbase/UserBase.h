// UserBase: the users and groups that may log in, the authentication settings, the login
// tokens and the failed-login count per client address. One object per process (see
// win/UserBaseService.h); tests make their own over a UserBaseEnvironment of theirs.
//
// Locks, in this order when nested: the user-base lock (lists, settings, record writes),
// then the token lock or the failed-login lock (each guards only its cache). Neither cache
// lock is held while the environment blocks an address or writes the AUTH log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/records/StateCodes.h"
#include "management/userbase/LoginAttempt.h"
#include "management/userbase/UserBaseEnvironment.h"
#include "management/userbase/UserRecords.h"

class ParamSerializer;
class TokenCache;
class InvalidAccessCache;

class UserBase {
public:
    static constexpr int32_t kTokenLifetime = 1200;  // seconds
    static constexpr int32_t kTokenRenewAge = 300;   // seconds

    explicit UserBase(UserBaseEnvironment& env);
    UserBase(const UserBase&) = delete;
    UserBase& operator=(const UserBase&) = delete;
    ~UserBase();

    UserBaseEnvironment& environment() { return env_; }

    // --- the base ---
    // Takes the stored base's items (start-up) and computes the look-up flags.
    void adopt(SafeUserList& stored);
    // Installs stored settings and applies them (start-up, SET_AUTH_CONFIG).
    void setAuthConfig(const UserBaseConfig& config);
    UserBaseConfig authConfig();

    UserRef findUserByLogin(const char* login);
    GroupRef findGroup(const char* name);
    // The login state a user's groups give: "$ADMIN$" an administrator, "$AUDIT$" an
    // auditor, any other a regular user.
    LoginRole roleOfUser(const UserInfo& user);
    int userCount();
    int groupCount();
    // A copy of the whole base (PASSWORD blanked when asked).
    void snapshot(SafeUserList& out, bool blankPasswords);

    bool setUser(const UserInfo& record, RcString& errorText);
    // Gives the user of that login a new password and stores the record, all under the
    // base's lock. False (nothing changed) when there is no such user or the write fails.
    bool setUserPassword(const char* login, const RcString& password, RcString& errorText);
    bool setGroup(const GroupInfo& record, RcString& errorText);
    bool deleteUser(const char* login, RcString& errorText, bool checkGlobal);
    bool deleteGroup(const char* name, RcString& errorText, bool checkGlobal);
    // Removes users whose EXPIRATION_TIME has come and saves the base when any went.
    int expireUsers();
    [[nodiscard]] bool saveUserBase();
    // Stores the current settings and applies them.
    [[nodiscard]] bool saveAuthConfig();

    bool reverseDnsFlag() const { return reverseDns_; }
    bool macFlag() const { return macLookup_; }

    // The USERDB target. `role` is the caller's login state (auditors get no passwords).
    bool handleUserDbCommand(const char* command, ParamSerializer& serializer, RcString& errorText,
                             LoginRole role = kRoleAdministrator);

    // --- login ---
    // The user the attempt names, or none. `tokenOut` receives a new token on success.
    UserRef authenticateUser(const char* login, const char* password, uint32_t address,
                             const char* service, RcString* tokenOut);
    // The user a token names for the service; `token` may be replaced by a renewed id.
    UserRef userByToken(RcString& token, uint32_t address, const char* service);
    bool isSystemToken(const RcString& token);
    // A token that named no user was presented: counted as a failed login of the address
    // (nothing for address 0), the token standing as the password, so an identical retry
    // counts once.
    void countFailedToken(const RcString& token, uint32_t address, const char* service);
    RcString createToken(const char* userName, const char* service);
    // The user name of a valid token for the service, or empty (renewal as userByToken).
    RcString lookupToken(RcString& token, const char* service);
    // A new token for the same user and service; empty when the token is unknown.
    RcString duplicateToken(const RcString& token);
    // Applies the settings in force: deny time, AUTH verbosity, failed-login cache.
    void applyAuthSettings();
    bool failedLoginCountingOn();
    // Failures counted for an address (0 when none or no counting).
    int failedLoginCount(uint32_t address);
    int32_t authVerbosity() const { return authVerbosity_; }

private:
    void computeLookupFlags();
    bool checkUserAuth(UserInfo& user, LoginAttempt& attempt, int allowed, int excluded);
    UserRef findUserByMethods(LoginAttempt& attempt, int allowed, int excluded);
    void resolveClientNames(LoginAttempt& attempt);
    void countFailedLogin(LoginAttempt& attempt, const char* reason);
    void forgetFailures(uint32_t address);
    bool nameTaken(const RcString& login, const UserInfo* except);
    RcString newTokenId();

    UserBaseEnvironment& env_;
    std::recursive_mutex lock_;            // users_, groups_, config_, flags, record writes
    std::vector<UserRef> users_;
    std::vector<GroupRef> groups_;
    UserBaseConfig config_;
    bool reverseDns_ = false;
    bool macLookup_ = false;
    const bool clusterMaster_ = false;     // nothing here makes this process a cluster master

    std::mutex tokenLock_;                 // tokens_
    std::unique_ptr<TokenCache> tokens_;
    uint32_t tokenCounter_ = 0;

    std::mutex badLoginLock_;              // badLogins_ (the pointer and the cache)
    std::unique_ptr<InvalidAccessCache> badLogins_;
    int32_t denyTime_ = 86400;
    int32_t authVerbosity_ = 1;
};
