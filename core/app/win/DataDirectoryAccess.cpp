#include "core/app/win/DataDirectoryAccess.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/app/win/DataDirectory.h"
#include "core/sys/win/Handles.h"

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
std::atomic<FolderOwnerQuery> g_ownerQuery{nullptr};
std::atomic<FolderCreator> g_creator{nullptr};

// The protected list and owner, in a descriptor that a create call or a set call takes.
struct ProtectedDescriptor {
    WellKnownSid system{WinLocalSystemSid}, admins{WinBuiltinAdministratorsSid}, users{WinBuiltinUsersSid};
    LocalAcl acl;
    SECURITY_DESCRIPTOR descriptor{};

    // 0 or the system's error.
    unsigned long build() {
        if (!system.valid || !admins.valid || !users.valid) return GetLastError();
        EXPLICIT_ACCESS_A entries[] = {
            grant(system.get(), FILE_ALL_ACCESS),
            grant(admins.get(), FILE_ALL_ACCESS),
            grant(users.get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE),
        };
        const DWORD error = SetEntriesInAclA(3, entries, nullptr, &acl.acl);
        if (error != ERROR_SUCCESS) return error;
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor, admins.get(), FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, acl.acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        return ERROR_SUCCESS;
    }
};

unsigned long setFolderSecurity(HANDLE handle, const char* path, unsigned long information, void* owner, void* dacl) {
    if (FolderSecuritySetter setter = g_setter.load()) return setter(handle, path, information, owner, dacl);
    return SetSecurityInfo(handle, SE_FILE_OBJECT, information, static_cast<PSID>(owner), nullptr,
                           static_cast<PACL>(dacl), nullptr);
}

// The account the process runs as, or false.
bool processUser(BYTE (&buffer)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE]) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) != 0;
}

unsigned long folderOwnerTrusted(HANDLE handle, const char* path, bool& trusted) {
    trusted = false;
    if (FolderOwnerQuery query = g_ownerQuery.load()) return query(handle, path, trusted);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return error;
    if (owner && IsValidSid(owner)) {
        trusted = IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
        BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        if (!trusted && processUser(user))
            trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != 0;
    }
    LocalFree(descriptor);
    return ERROR_SUCCESS;
}

unsigned long createFolder(const char* path, SECURITY_DESCRIPTOR* descriptor) {
    if (FolderCreator creator = g_creator.load()) return creator(path, descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    return CreateDirectoryA(path, &attributes) ? ERROR_SUCCESS : GetLastError();
}

// The folder itself, never what a reparse point names.
UniqueHandle openUnfollowed(const char* path, DWORD access) {
    return UniqueHandle(CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The attributes of the open folder (a test's attribute query stands in where Wine cannot
// make a junction); false with the system's error.
bool attributesOf(HANDLE handle, const char* path, DWORD& attributes, unsigned long& error) {
    if (pathAttributesFromTests(path, attributes)) {
        error = attributes == INVALID_FILE_ATTRIBUTES ? ERROR_FILE_NOT_FOUND : 0;
        return error == 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
        return false;
    }
    attributes = info.dwFileAttributes;
    return true;
}

// Lines of the claim step, each "DATADIR: ...", joined into the step's one text.
void addNotice(RcString& text, const RcString& line) {
    if (!text.isEmpty()) text += "; ";
    text += line;
}

// Renames `path` out of the way; the new name, or empty with `error` set.
std::string moveAside(const std::string& path, unsigned long& error) {
    error = 0;
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 8; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".cv%08lX", static_cast<unsigned long>(seed + attempt * 7919u));
        const std::string aside = path + suffix;
        // MoveFileEx renames a junction or link itself, not what it names.
        if (MoveFileExA(path.c_str(), aside.c_str(), 0)) return aside;
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return std::string();
    }
    return std::string();
}

// One folder made the service's own: true when it stands as a directory of a trusted owner,
// seen through a handle that does not follow a reparse point.
bool claimFolder(const std::string& path, RcString& text) {
    constexpr int kRounds = 4;   // look, move aside, make anew, look again
    for (int round = 0; round < kRounds; ++round) {
        const char* reason = nullptr;
        unsigned long error = 0;
        UniqueHandle folder = openUnfollowed(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES);
        if (!folder) {
            error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                error = createProtectedFolder(path.c_str());
                if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS) continue;   // looked at again
                RcString line;
                line.format("DATADIR: pasta não criada: %s (erro %lu)", path.c_str(), error);
                addNotice(text, line);
                return false;
            }
            reason = "não pôde ser examinada";
        } else {
            DWORD attributes = 0;
            bool trusted = false;
            if (!attributesOf(folder.get(), path.c_str(), attributes, error)) {
                reason = "não pôde ser examinada";
            } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                reason = "é uma junção ou link simbólico";
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                reason = "não é uma pasta";
            } else if ((error = folderOwnerTrusted(folder.get(), path.c_str(), trusted)) != ERROR_SUCCESS) {
                reason = "não pôde ser examinada";
            } else if (!trusted) {
                reason = "pertence a outro usuário";
            } else {
                return true;
            }
            folder.reset();   // the rename needs it closed
        }
        unsigned long moveError = 0;
        const std::string aside = moveAside(path, moveError);
        RcString why;
        if (error) why.format("%s (erro %lu)", reason, error);
        else why = reason;
        RcString line;
        if (aside.empty()) {
            line.format("DATADIR: %s %s e não pôde ser movida para o lado (erro %lu)", path.c_str(), why.c_str(),
                        moveError);
            addNotice(text, line);
            return false;
        }
        line.format("DATADIR: %s %s: movida para %s", path.c_str(), why.c_str(), aside.c_str());
        addNotice(text, line);
    }
    addNotice(text, RcString("DATADIR: ") + path.c_str() + " não pôde ser tornada do serviço");
    return false;
}

}  // namespace

unsigned long createProtectedFolder(const char* path) {
    ProtectedDescriptor protectedList;
    unsigned long error = protectedList.build();
    if (error != ERROR_SUCCESS) return error;
    error = createFolder(path, &protectedList.descriptor);
    if (error != ERROR_INVALID_OWNER) return error;
    // A process that may not name Administrators as owner (a console run without elevation)
    // makes the folder its own, still under the protected list.
    if (!SetSecurityDescriptorOwner(&protectedList.descriptor, nullptr, FALSE)) return GetLastError();
    return createFolder(path, &protectedList.descriptor);
}

void createDefaultDataFolders(const char* company, const char* dir) {
    (void)createProtectedFolder(company);
    // The directory is made only inside a company folder that is a folder itself, held open
    // without delete sharing meanwhile so that it cannot be swapped for a junction: a folder
    // planted as one is never followed to make the directory wherever it leads.
    UniqueHandle held(CreateFileA(company, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) return;
    DWORD attributes = 0;
    unsigned long error = 0;
    if (!attributesOf(held.get(), company, attributes, error)) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    (void)createProtectedFolder(dir);
}

void setFolderSecurityForTests(FolderSecuritySetter setter) { g_setter.store(setter); }
void setFolderOwnerQueryForTests(FolderOwnerQuery query) { g_ownerQuery.store(query); }
void setFolderCreatorForTests(FolderCreator creator) { g_creator.store(creator); }

bool claimDataFolders(const char* company, const char* dir, RcString& text) {
    text = RcString();
    // The company folder first: moving it aside takes the data directory with it.
    return claimFolder(company ? company : "", text) && claimFolder(dir ? dir : "", text);
}

bool claimDataDirectory(RcString& text) {
    text = RcString();
    if (dataDirChosenByOperator()) return true;
    char folder[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)) || folder[0] == '\0')
        return true;   // the current directory is the data directory then: it is the program's
    const std::string company = withoutTrailingSeparators(folder) + "\\Corvane";
    const std::string dir = company + "\\CorvaneVPN";
    if (lstrcmpiA(withoutTrailingSeparators(getDataDir(nullptr, true).c_str()).c_str(), dir.c_str()) != 0) return true;
    return claimDataFolders(company.c_str(), dir.c_str(), text);
}

bool protectFolder(const char* path, unsigned long& error) {
    ProtectedDescriptor protectedList;
    error = protectedList.build();
    if (error != ERROR_SUCCESS) return false;
    UniqueHandle folder = openUnfollowed(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
    if (!folder) {
        error = GetLastError();
        return false;
    }
    DWORD attributes = 0;
    if (!attributesOf(folder.get(), path, attributes, error)) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    error = setFolderSecurity(folder.get(), path,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              protectedList.admins.get(), protectedList.acl.acl);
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
