#include "core/app/win/DataDirectoryAccess.h"

#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <string>

#include "core/app/win/DataDirectory.h"

namespace {

// A well-known SID in a buffer of its own.
struct WellKnownSid {
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof bytes;
        valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
    }
    PSID get() { return valid ? static_cast<PSID>(bytes) : nullptr; }
    BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
    bool valid = false;
};

struct LocalAcl {
    PACL acl = nullptr;
    ~LocalAcl() {
        if (acl) LocalFree(acl);
    }
};

EXPLICIT_ACCESS_A grant(PSID sid, DWORD rights) {
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPSTR>(sid);
    return entry;
}

void addFailure(RcString& failure, const char* what, const std::string& path, unsigned long error) {
    failure += failure.isEmpty() ? "DATADIR: " : "; ";
    RcString piece;
    if (error) piece.format("%s %s (erro %lu)", what, path.c_str(), error);
    else piece.format("%s %s", what, path.c_str());
    failure += piece;
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::atomic<FolderSecuritySetter> g_setter{nullptr};

unsigned long setFolderSecurity(const char* path, unsigned long information, void* owner, void* dacl) {
    if (FolderSecuritySetter setter = g_setter.load()) return setter(path, information, owner, dacl);
    std::string name(path ? path : "");
    return SetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, information, static_cast<PSID>(owner), nullptr,
                                 static_cast<PACL>(dacl), nullptr);
}

}  // namespace

void setFolderSecurityForTests(FolderSecuritySetter setter) { g_setter.store(setter); }

bool protectFolder(const char* path, unsigned long& error) {
    error = 0;
    WellKnownSid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), users(WinBuiltinUsersSid);
    if (!system.valid || !admins.valid || !users.valid) {
        error = GetLastError();
        return false;
    }
    EXPLICIT_ACCESS_A entries[] = {
        grant(system.get(), FILE_ALL_ACCESS),
        grant(admins.get(), FILE_ALL_ACCESS),
        grant(users.get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE),
    };
    LocalAcl acl;
    error = SetEntriesInAclA(3, entries, nullptr, &acl.acl);
    if (error != ERROR_SUCCESS) return false;
    error = setFolderSecurity(path,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              admins.get(), acl.acl);
    return error == ERROR_SUCCESS;
}

bool ensureFolder(const char* folder, bool moveAside) {
    DWORD attributes = GetFileAttributesA(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    if (CreateDirectoryA(folder, nullptr)) return true;
    if (!moveAside || attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A plain file of that name stands in the way: move it aside.
    const std::string aside = std::string(folder) + ".cv";
    MoveFileA(folder, aside.c_str());
    return CreateDirectoryA(folder, nullptr) != 0;
}

bool secureDataDirectory(RcString& failure) {
    failure = RcString();
    const std::string dir = withoutTrailingSeparators(getDataDir(nullptr, true).c_str());
    if (!dataDirChosenByOperator()) {
        // The company folder first: the data directory's list is set below a protected one.
        const size_t slash = dir.find_last_of("\\/");
        const std::string company = slash == std::string::npos ? std::string() : dir.substr(0, slash);
        for (const std::string& folder : {company, dir}) {
            if (folder.empty()) continue;
            unsigned long error = 0;
            if (!protectFolder(folder.c_str(), error))
                addFailure(failure, "lista de acesso não aplicada a", folder, error);
        }
    }
    const struct {
        const char* name;
        bool moveAside;
    } folders[] = {{"logs", true}, {"sessions", false}, {"Minidump", false}};
    for (const auto& f : folders) {
        const std::string folder = dir + "\\" + f.name;
        if (linkBelow(dir.c_str(), folder.c_str())) {
            addFailure(failure, "pasta que passa por uma junção ou link simbólico deixada como está:", folder, 0);
            continue;
        }
        if (!ensureFolder(folder.c_str(), f.moveAside))
            addFailure(failure, "pasta não criada:", folder, GetLastError());
    }
    return failure.isEmpty();
}
