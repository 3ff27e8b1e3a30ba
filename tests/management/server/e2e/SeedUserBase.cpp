// Writes the user base that the management service's end-to-end tests log in with, as the
// tray's first-run setup does on a real machine: USERDB with the built-in groups, the
// administrator and a few users, and USERBASE_CFG with the default settings. Anything
// stored before (the base, the settings, the MANAGER instance key) is removed first.
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>

#include "core/records/StringSerializer.h"
#include "management/userbase/win/UserBaseService.h"

namespace {
bool run(const char* command, ParamLoader& record) {
    StringSerializer serializer{StringSerializer::toText(record)};
    RcString error;
    if (processUserBase()->handleUserDbCommand(command, serializer, error)) return true;
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return false;
}

bool group(const char* name, const char* id) {
    GroupInfo g;
    g.name = name;
    g.groupId = id;
    return run("SET_GROUP", g);
}

bool user(const char* login, const char* id, const char* groupName, const char* password) {
    UserInfo u;
    u.login = login;
    u.userId = id;
    u.group = groupName;
    u.password = password;
    return run("SET_USER", u);
}
}  // namespace

int main() {
    const char* product = "Software\\Corvane\\Corvane VPN";
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Corvane VPN\\USERDB");
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Corvane VPN\\cfg4\\USERBASE_CFG");
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Corvane VPN\\cfg4\\MANAGER");
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Corvane VPN\\USERDB", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s\\USERDB cannot be created\n", product);
        return 1;
    }
    RegCloseKey(key);
    initUserBase();
    UserBaseConfig config;   // the defaults: BLOCKBADLOGINS 3, idle 300 s, deny 86400 s
    const bool ok = group("Administradores", "$ADMIN$") && group("Auditores", "$AUDIT$") &&
                    group("Convidados", "$GUESTS$") && group("Vendas", "") &&
                    user("administrador", "$ADMIN$", "Administradores", "segredo") &&
                    user("maria", "", "Vendas", "pw-maria") && user("auditor", "", "Auditores", "pw-auditor") &&
                    run("SET_AUTH_CONFIG", config);
    shutdownProcessUserBase();
    return ok ? 0 : 1;
}
