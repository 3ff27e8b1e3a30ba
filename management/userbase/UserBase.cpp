/*
 * Keeps the users and groups as shared records under the recursive lock_. Each change builds a new
 * record, puts it in the list in place of the old one and writes it through env_, putting the old
 * record back and rewriting it if the write fails. Every successful change to the user list ends
 * with computeLookupFlags, which tells authentication whether reverse DNS or MAC look-ups are
 * needed. Session invalidation and group removal from services run after the lock is released.
 */
#include "management/userbase/UserBase.h"

#include <algorithm>
#include <cstring>

#include "core/codec/DottedAddress.h"
#include "management/userbase/LoginCaches.h"
#include "management/userbase/LoginText.h"

namespace {
bool isGuestsId(const RcString& id) { return id == kGuestsId || id == kGuestIdOld; }

bool containsName(const std::vector<RcString>& names, const char* name) {
    for (const RcString& n : names)
        if (n == name) return true;
    return false;
}

template <class T>
void eraseItem(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}
}  // namespace

// The token cache reads env's clock through a captured reference, so env must outlive the user
// base. The failed-login cache is created only by applyAuthSettings.
UserBase::UserBase(UserBaseEnvironment& env)
    : env_(env), tokens_(new TokenCache([&env] { return env.now(); }, kTokenLifetime)) {}

UserBase::~UserBase() = default;

// Deep-copies the stored lists and appends them to what is already held.
void UserBase::adopt(SafeUserList& stored) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (int i = 0; i < stored.groups.count(); ++i) groups_.push_back(std::make_shared<GroupInfo>(*stored.groups[i]));
    for (int i = 0; i < stored.users.count(); ++i) users_.push_back(std::make_shared<UserInfo>(*stored.users[i]));
    computeLookupFlags();
}

// reverseDns_ is set when some bit-2 method's USER_IP is not a strict dotted address, such as a
// host name. macLookup_ is set when any method has bit 4. The scan stops early once both are set.
void UserBase::computeLookupFlags() {
    bool dns = false, mac = false;
    for (const UserRef& u : users_) {
        if (dns && mac) break;
        for (int m : authMethodNumbers(u->userAuthType.c_str())) {
            if (m & 2) {
                RcString ip = compactUserIp(u->userIp);
                uint32_t a = 0;
                if (!parseDottedAddress(ip.c_str(), static_cast<size_t>(ip.length()), &a, DottedSyntax::Strict))
                    dns = true;
            }
            if (m & 4) mac = true;
        }
    }
    reverseDns_ = dns;
    macLookup_ = mac;
}

// Only ASCII letters are lowered before the exact comparison. The found record's domainUser is
// cleared in place.
UserRef UserBase::findUserByLogin(const char* login) {
    RcString key = lowerAsciiLogin(login);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const UserRef& u : users_)
        if (u->login == key) {
            u->domainUser = false;
            return u;
        }
    return nullptr;
}

GroupRef UserBase::findGroup(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const GroupRef& g : groups_)
        if (g->name == (name ? name : "")) return g;
    return nullptr;
}

// The primary group is checked first, then the memberships, and unknown names are skipped. The
// administrators group anywhere decides at once; otherwise auditors outrank regular users.
LoginRole UserBase::roleOfUser(const UserInfo& user) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<RcString> names = user.memberships;
    names.insert(names.begin(), user.group);
    bool auditor = false;
    for (const RcString& n : names) {
        GroupRef g = findGroup(n.c_str());
        if (!g) continue;
        if (g->groupId == kAdminId) return kRoleAdministrator;
        if (g->groupId == kAuditId) auditor = true;
    }
    return auditor ? kRoleAuditor : kRoleRegular;
}

int UserBase::userCount() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(users_.size());
}

int UserBase::groupCount() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(groups_.size());
}

// Clears the output first. Blanking passwords affects only the copies.
void UserBase::snapshot(SafeUserList& out, bool blankPasswords) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    out.groups.clear();
    out.users.clear();
    for (const GroupRef& g : groups_) out.groups.append(new GroupInfo(*g));
    for (const UserRef& u : users_) {
        auto* copy = new UserInfo(*u);
        if (blankPasswords) copy->password = RcString();
        out.users.append(copy);
    }
}

// Takes no lock itself, so callers hold lock_.
bool UserBase::nameTaken(const RcString& login, const UserInfo* except) {
    for (const UserRef& u : users_)
        if (u.get() != except && u->login == login) return true;
    return false;
}

bool UserBase::setUserPassword(const char* login, const RcString& password, RcString& errorText) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    UserRef old = findUserByLogin(login);
    if (!old) {
        errorText = "Usuário inexistente";
        return false;
    }
    // The password changes on a new copy, so holders of the old record keep the old password.
    auto fresh = std::make_shared<UserInfo>(*old);
    fresh->password = password;
    auto it = std::find(users_.begin(), users_.end(), old);
    if (it == users_.end()) {
        errorText = "Usuário inexistente";
        return false;
    }
    *it = fresh;
    if (!env_.storeUser(old->login, fresh.get())) {
        *it = old;
        if (!env_.storeUser(old->login, old.get()))
            env_.logLine(2, "USERDB: o registro do usuário não pôde ser restaurado");
        errorText = "USERDB: o usuário não pôde ser gravado no registro";
        return false;
    }
    return true;
}

// An empty userId adds a user. Otherwise the record with that id is replaced, or the user is added
// when no record has that id. An empty password keeps the old one. The group must exist, and the
// normalised login must be free among the other users.
bool UserBase::setUser(const UserInfo& record, RcString& errorText) {
    auto fresh = std::make_shared<UserInfo>(record);
    fresh->login = normaliseLogin(record.login);
    // The login names a registry key: it must be one key name, not a path.
    if (fresh->login.isEmpty() || fresh->login.find("\\") != 0) {
        errorText = "Parametros inválidos";
        return false;
    }
    if (!findGroup(fresh->group.c_str())) {
        errorText = "Grupo do usuário inexistente";
        return false;
    }
    UserRef old;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (fresh->userId.isEmpty()) {
            if (nameTaken(fresh->login, nullptr)) {
                errorText = "Já existe um usuário com este login";
                return false;
            }
        } else {
            for (const UserRef& u : users_)
                if (u->userId == fresh->userId) {
                    old = u;
                    break;
                }
            if (nameTaken(fresh->login, old.get())) {
                errorText = "Já existe um usuário com este login";
                return false;
            }
        }
        if (fresh->password.isEmpty() && old) fresh->password = old->password;
        // Every id except the administrator's follows the login, so renaming "ana" to "bia" yields
        // id "bia", while storeUser still receives "ana" as the key to replace.
        if (fresh->userId != kAdminId) fresh->userId = fresh->login;
        // Old and new records change places in one step.
        if (old) {
            auto it = std::find(users_.begin(), users_.end(), old);
            *it = fresh;
        } else {
            users_.push_back(fresh);
        }
        computeLookupFlags();
        if (!env_.storeUser(old ? old->login : RcString(), fresh.get())) {
            // The change is not kept: the list goes back as it was, and the old key is
            // written back in case the new one replaced it half-way.
            auto it = std::find(users_.begin(), users_.end(), fresh);
            if (old) *it = old;
            else users_.erase(it);
            computeLookupFlags();
            // For a new user old is null, which, as in deleteUser, asks storeUser to remove the
            // new key.
            if (!env_.storeUser(fresh->login, old.get()))
                env_.logLine(2, "USERDB: o registro do usuário não pôde ser restaurado");
            env_.logLine(2, "USERDB: o usuário não pôde ser gravado no registro");
            errorText = "O usuário não pôde ser gravado no registro";
            return false;
        }
    }
    // Sessions are invalidated under the old login, which covers renamed users.
    if (old) env_.invalidateUserSessions(old->login.c_str());
    return true;
}

// Only these six fields are taken from the record. A name already used by another group is
// refused, and every id except the administrators', auditors' and guests' follows the name.
bool UserBase::setGroup(const GroupInfo& record, RcString& errorText) {
    auto fresh = std::make_shared<GroupInfo>();
    fresh->repVersion = record.repVersion;
    fresh->repHost = record.repHost;
    fresh->name = record.name;
    fresh->groupId = record.groupId;
    fresh->ntGroup = record.ntGroup;
    fresh->description = record.description;
    if (fresh->name.isEmpty() || fresh->name.find("\\") != 0) {
        errorText = "Parametros inválidos";
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    GroupRef old;
    if (!fresh->groupId.isEmpty())
        for (const GroupRef& g : groups_)
            if (g->groupId == fresh->groupId) {
                old = g;
                break;
            }
    for (const GroupRef& g : groups_)
        if (g != old && g->name == fresh->name) {
            errorText = "Já existe um grupo com este nome, escolha outro nome";
            return false;
        }
    if (fresh->groupId != kAdminId && fresh->groupId != kAuditId && !isGuestsId(fresh->groupId))
        fresh->groupId = fresh->name;
    if (old) {
        *std::find(groups_.begin(), groups_.end(), old) = fresh;
    } else {
        groups_.push_back(fresh);
    }
    if (!env_.storeGroup(old ? old->name : RcString(), fresh.get())) {
        auto it = std::find(groups_.begin(), groups_.end(), fresh);
        if (old) *it = old;
        else groups_.erase(it);
        if (!env_.storeGroup(fresh->name, old.get()))
            env_.logLine(2, "USERDB: o registro do grupo não pôde ser restaurado");
        env_.logLine(2, "USERDB: o grupo não pôde ser gravado no registro");
        errorText = "O grupo não pôde ser gravado no registro";
        return false;
    }
    return true;
}

// The checks run in order: the user must exist, must not be the administrator, and when
// checkGlobal is set a global user (repHost non-zero) needs a cluster master. The registry entry
// is deleted before the list entry.
bool UserBase::deleteUser(const char* login, RcString& errorText, bool checkGlobal) {
    errorText = RcString();
    UserRef found;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (const UserRef& u : users_)
            if (u->login == (login ? login : "")) {
                found = u;
                break;
            }
        if (!found) errorText = "Usuário inexistente";
        else if (found->userId == kAdminId) errorText = "O usuário 'administrador' não pode ser excluido";
        else if (checkGlobal && found->repHost != 0 && !clusterMaster_)
            errorText = "Somente Cluster Masters pode deletar usuários globais";
        else if (!env_.storeUser(found->login, nullptr)) {
            // Still in the registry: it stays in the list too, or it would return at start-up.
            env_.logLine(2, "USERDB: o usuário não pôde ser apagado do registro");
            errorText = "O usuário não pôde ser apagado do registro";
        } else eraseItem(users_, found);
        // Lookup flags are recomputed only when a user was removed.
        if (errorText.isEmpty()) computeLookupFlags();
    }
    if (!errorText.isEmpty()) return false;
    env_.invalidateUserSessions(found->login.c_str());
    return true;
}

// Refuses when any user lists the group among its memberships or the group is a built-in one. The
// registry entry is deleted before the list entry, and services drop the group after the lock is
// released.
bool UserBase::deleteGroup(const char* name, RcString& errorText, bool checkGlobal) {
    errorText = RcString();
    const char* n = name ? name : "";
    GroupRef found;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (const UserRef& u : users_)
            if (containsName(u->memberships, n)) {
                errorText.format("O grupo %s não está vazio, portanto não pode ser excluído.", n);
                break;
            }
        for (const GroupRef& g : groups_)
            if (g->name == n) {
                found = g;
                break;
            }
        if (!found) {
            errorText = "Grupo inexistente";
        } else {
            if (checkGlobal && found->repHost != 0 && !clusterMaster_)
                errorText = "Somente Cluster Masters pode deletargrupos globais";
            if (found->groupId == kAdminId) errorText = "O grupo 'Administradores' não pode ser excluido";
            else if (found->groupId == kAuditId) errorText = "O grupo 'Auditores' não pode ser excluido";
            else if (isGuestsId(found->groupId)) errorText = "O grupo 'Convidados' não pode ser excluido";
        }
        if (errorText.isEmpty() && !env_.storeGroup(found->name, nullptr)) {
            env_.logLine(2, "USERDB: o grupo não pôde ser apagado do registro");
            errorText = "O grupo não pôde ser apagado do registro";
        }
        if (!errorText.isEmpty()) return false;
        eraseItem(groups_, found);
    }
    env_.removeGroupFromAllServices(n);
    return true;
}

int UserBase::expireUsers() {
    int removed = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const int64_t now = env_.now();
        for (size_t i = 0; i < users_.size();) {
            // An expirationTime of 0 never expires. The index advances only when nothing was
            // erased, so adjacent expired users are all removed.
            if (users_[i]->expirationTime != 0 && users_[i]->expirationTime <= now) {
                users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(i));
                ++removed;
            } else {
                ++i;
            }
        }
        if (removed) computeLookupFlags();
    }
    // The whole base is written after lock_ is released; saveUserBase takes it again itself.
    if (removed && !saveUserBase()) env_.logLine(2, "USERDB: a base de usuários não pôde ser gravada");
    return removed;
}

// Passwords are kept in the saved copy.
bool UserBase::saveUserBase() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SafeUserList all;
    snapshot(all, false);
    return env_.saveUserList(all);
}

// applyAuthSettings runs after lock_ is released and reads the new settings back through
// authConfig.
void UserBase::setAuthConfig(const UserBaseConfig& config) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        config_.copyFieldsFrom(config);
    }
    applyAuthSettings();
}

UserBaseConfig UserBase::authConfig() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    UserBaseConfig copy;
    copy.copyFieldsFrom(config_);
    return copy;
}

bool UserBase::saveAuthConfig() {
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        ok = env_.saveAuthConfig(config_);
    }
    // The settings are applied again even when saving fails, and the result reports only the save.
    applyAuthSettings();
    return ok;
}
