// The USERDB target of the control protocol.
#include <cstdio>
#include <cstring>

#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/text/AsciiCase.h"
#include "management/userbase/UserBase.h"

namespace {
// Error text for any command whose argument cannot be read from the serializer.
constexpr const char* kBadParams = "Parametros inválidos";
// Used both when the SET_AUTH_CONFIG argument cannot be read and when storing the new settings
// fails.
constexpr const char* kAuthConfigFailed = "Erro obtendo a configuração de autenticação";

// Exact, case-sensitive comparison, so command words match only in the casing written here.
bool is(const char* command, const char* word) { return std::strcmp(command, word) == 0; }
}  // namespace

// Each branch reads its argument, if any, from `serializer` and writes its reply record back
// through the same serializer. It returns false with `errorText` set when it fails. `role` changes
// only LIST_USERS and GET_AUTH_CONFIG.
bool UserBase::handleUserDbCommand(const char* command, ParamSerializer& serializer, RcString& errorText,
                                   LoginRole role) {
    // A null command becomes the empty string, which matches no word and falls through to the
    // unknown-command failure.
    const char* c = command ? command : "";
    if (is(c, "LIST_USERS")) {
        SafeUserList all;
        // Here the lock stays held until the reply is serialized. It is recursive, so taking it
        // again on this thread does not block.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Only auditors get PASSWORD blanked; any other role receives the stored passwords.
        snapshot(all, role == kRoleAuditor);
        return all.save(serializer, true);
    }
    if (is(c, "LIST_GROUPS")) {
        GroupListParams list;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            // The groups are copied under the lock and serialized after it is released, so a slow
            // write does not hold up the base.
            for (const GroupRef& g : groups_) list.groups.append(new GroupInfo(*g));
        }
        return list.save(serializer, true);
    }
    if (is(c, "GET_GROUPLIST")) {
        StringListParam list;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            for (const GroupRef& g : groups_) list.strings.append(new StringParam(g->name));
        }
        return list.save(serializer, true);
    }
    if (is(c, "GET_GROUP_USERS")) {
        StringParam name;
        // A missing or unreadable argument ends the command with false.
        if (!loadArgument(serializer, name, errorText, kBadParams)) return false;
        StringListParam list;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            GroupRef g = findGroup(name.value.c_str());
            // Users are matched only on their memberships entries, not on GROUP. An unknown group
            // still succeeds with an empty list.
            if (g && g->ntGroup != name.value) {
                std::printf("pui tem %d elementos\r\n", static_cast<int>(users_.size()));
                for (const UserRef& u : users_)
                    for (const RcString& m : u->memberships)
                        if (m == name.value) {
                            std::printf("Inserindo %s na lista de usuários\n", u->login.c_str());
                            list.strings.append(new StringParam(u->login));
                            // The break lists a user once even when the same membership appears
                            // twice.
                            break;
                        }
            }
        }
        return list.save(serializer, true);
    }
    if (is(c, "GET_USER")) {
        StringParam login;
        if (!loadArgument(serializer, login, errorText, kBadParams)) return false;
        UserRef u = findUserByLogin(login.value.c_str());
        if (!u) return failWith(errorText, "Usuário inexistente");
        UserInfo copy(*u);
        // GET_USER blanks PASSWORD for every role, unlike LIST_USERS.
        copy.password = RcString();
        return copy.save(serializer, true);
    }
    if (is(c, "GET_GROUP")) {
        StringParam name;
        if (!loadArgument(serializer, name, errorText, kBadParams)) return false;
        GroupRef g = findGroup(name.value.c_str());
        if (!g) return failWith(errorText, "Grupo inexistente");
        // A group with NT_GROUP set is refused rather than returned.
        if (!g->ntGroup.isEmpty()) return failWith(errorText, "Grupo não existe no servidor de domínio");
        GroupInfo copy(*g);
        return copy.save(serializer, true);
    }
    if (is(c, "SET_USER")) {
        UserInfo u;
        if (!loadArgument(serializer, u, errorText, kBadParams)) return false;
        // Whatever version the caller sent is replaced with the current time in seconds, narrowed
        // to 32 bits.
        u.repVersion = static_cast<int32_t>(env_.now());
        // A non-zero repHost marks a global record. Such records are refused unless clusterMaster_
        // is set.
        if (u.repHost != 0 && !clusterMaster_)
            return failWith(errorText, "Somente Cluster Masters pode alterar ou criar usuários globais");
        return setUser(u, errorText);
    }
    if (is(c, "SET_GROUP")) {
        GroupInfo g;
        if (!loadArgument(serializer, g, errorText, kBadParams)) return false;
        g.repVersion = static_cast<int32_t>(env_.now());
        if (g.repHost != 0 && !clusterMaster_)
            return failWith(errorText, "Somente Cluster Masters pode alterar ou criar grupos globais");
        return setGroup(g, errorText);
    }
    if (is(c, "DEL_USER") || is(c, "DEL_GROUP")) {
        StringParam name;
        if (!loadArgument(serializer, name, errorText, kBadParams)) return false;
        // Both deletes run with checkGlobal set.
        return is(c, "DEL_USER") ? deleteUser(name.value.c_str(), errorText, true)
                                 : deleteGroup(name.value.c_str(), errorText, true);
    }
    if (is(c, "AUTH_USER")) {
        LoginParams login;
        if (!loadArgument(serializer, login, errorText, kBadParams)) return false;
        // Called with no client address and no token wanted. The reply is the user's whole record.
        UserRef u = authenticateUser(login.login.c_str(), login.password.c_str(), 0, "USERBASE", nullptr);
        if (!u) return failWith(errorText, "Usuário ou senha inválidos, ou conta bloqueada");
        UserInfo copy(*u);
        return copy.save(serializer, true);
    }
    if (is(c, "SET_AUTH_CONFIG")) {
        UserBaseConfig config;
        if (!loadArgument(serializer, config, errorText, kAuthConfigFailed)) return false;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            // If the save below fails, config_ already holds the new values.
            config_.copyFieldsFrom(config);
        }
        // failWith runs only when the save fails, and its result becomes the reply.
        return saveAuthConfig() || failWith(errorText, kAuthConfigFailed);
    }
    if (is(c, "GET_AUTH_CONFIG")) {
        UserBaseConfig copy = authConfig();
        if (role == kRoleAuditor) copy.adPassword = RcString();   // as LIST_USERS blanks passwords
        return copy.save(serializer, true);
    }
    return failWith(errorText, "Comando desconhecido");
}
