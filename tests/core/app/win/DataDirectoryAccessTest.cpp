// The data directory's access list and folders. Wine keeps a file's security descriptor
// where the file system allows it (an extended attribute) without enforcing it, so the
// list is checked by reading it back; where the file system keeps none the test says so.
#include "core/app/win/DataDirectoryAccess.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "support/TestFiles.h"
#include "support/win/ReportedLink.h"

namespace {

using testsupport::pathExists;

struct UniqueHandleForTest {
    explicit UniqueHandleForTest(HANDLE handle) : h(handle) {}
    ~UniqueHandleForTest() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    HANDLE h;
};

struct Ace {
    std::string who;   // "SYSTEM", "Administrators", "Users" or "other"
    DWORD mask;
    BYTE flags;
};

// What a folder's security descriptor holds, as read back from the system.
struct ReadBack {
    bool read = false;
    bool isProtected = false;
    std::string owner;
    std::vector<Ace> aces;
};

std::string nameOf(PSID sid) {
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const char* name;
    } known[] = {{WinLocalSystemSid, "SYSTEM"}, {WinBuiltinAdministratorsSid, "Administrators"},
                 {WinBuiltinUsersSid, "Users"}};
    for (const auto& k : known)
        if (IsWellKnownSid(sid, k.type)) return k.name;
    return "other";
}

ReadBack readBack(const std::string& path) {
    ReadBack r;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::string name = path;
    if (GetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return r;
    r.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision)) r.isProtected = (control & SE_DACL_PROTECTED) != 0;
    if (owner) r.owner = nameOf(owner);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            r.aces.push_back({"other", 0, 0});
            continue;
        }
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        r.aces.push_back({nameOf(&allowed->SidStart), allowed->Mask, header->AceFlags});
    }
    LocalFree(sd);
    return r;
}

// Whether the file system here keeps a security descriptor that is set on a folder: a
// distinctive one is set and read back.
bool descriptorsAreKept(const std::string& probe) {
    CreateDirectoryA(probe.c_str(), nullptr);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinGuestsSid, nullptr, sid, &size)) return false;
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = FILE_GENERIC_READ;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &entry, nullptr, &acl) != ERROR_SUCCESS) return false;
    std::string name = probe;
    const DWORD set = SetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS) return false;
    const ReadBack r = readBack(probe);
    return r.read && r.isProtected && r.aces.size() == 1 && r.aces[0].who == "other";
}

// What a recorded DACL holds.
std::vector<Ace> acesOf(const ACL* dacl) {
    std::vector<Ace> aces;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            aces.push_back({"other", 0, 0});
            continue;
        }
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        aces.push_back({nameOf(&allowed->SidStart), allowed->Mask, header->AceFlags});
    }
    return aces;
}

// The list of a protected folder: SYSTEM and Administrators full control, Users read,
// each passed on to everything below.
void expectProtectedAces(const std::vector<Ace>& aces) {
    ASSERT_EQ(aces.size(), 3u);
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    std::vector<std::string> who;
    for (const Ace& ace : aces) {
        SCOPED_TRACE(ace.who);
        who.push_back(ace.who);
        EXPECT_EQ(ace.flags & (inherit | INHERITED_ACE), inherit);
        EXPECT_EQ(ace.mask, ace.who == "Users" ? static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE)
                                                : static_cast<DWORD>(FILE_ALL_ACCESS));
    }
    EXPECT_EQ(who, (std::vector<std::string>{"SYSTEM", "Administrators", "Users"}));
}

// What the access-list call was given, folder by folder.
struct Recorded {
    std::string path;
    unsigned long information;
    std::string owner;
    std::vector<Ace> aces;
};
std::vector<Recorded> g_recorded;

unsigned long recordSecurity(void* handle, const char* path, unsigned long information, void* owner, void* dacl) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    g_recorded.push_back({path, information, owner ? nameOf(static_cast<PSID>(owner)) : "",
                          acesOf(static_cast<const ACL*>(dacl))});
    return ERROR_SUCCESS;
}

// What each create call was given; `g_refuseCreate` makes it fail as the system would.
struct Created {
    std::string path;
    std::string owner;
    bool isProtected;
    std::vector<Ace> aces;
};
std::vector<Created> g_created;
unsigned long g_refuseCreate = 0;

unsigned long recordCreate(const char* path, void* descriptor) {
    Created c{path, "", false, {}};
    auto* sd = static_cast<PSECURITY_DESCRIPTOR>(descriptor);
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (sd && GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner) c.owner = nameOf(owner);
    if (sd && GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present) c.aces = acesOf(dacl);
    if (sd && GetSecurityDescriptorControl(sd, &control, &revision)) c.isProtected = (control & SE_DACL_PROTECTED) != 0;
    g_created.push_back(c);
    if (g_refuseCreate) return g_refuseCreate;
    return CreateDirectoryA(path, nullptr) ? ERROR_SUCCESS : GetLastError();
}

std::string commonAppData() {
    char common[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common))) return "";
    return common;
}

class DataDirectoryAccess : public testing::Test {
protected:
    void SetUp() override {
        g_recorded.clear();
        g_created.clear();
    }
    void TearDown() override {
        SetEnvironmentVariableA("CVDATADIR", nullptr);
        forgetDataDirForTests();
        setFolderSecurityForTests(nullptr);
        setFolderOwnerQueryForTests(nullptr);
        setFolderCreatorForTests(nullptr);
        setPathAttributesForTests(nullptr);
    }
    void useDataDir(const char* dir) {
        SetEnvironmentVariableA("CVDATADIR", dir);
        forgetDataDirForTests();
    }
    testsupport::TempDir scratch{"dataacl"};
};

// The call, as the system is asked it: it holds here where Wine keeps no descriptors.
TEST_F(DataDirectoryAccess, TheDefaultDirectoryAndItsCompanyFolderAreGivenTheProtectedListAndItsFolders) {
    useDataDir(nullptr);
    const std::string company = commonAppData() + "\\Corvane";
    const std::string dir = company + "\\CorvaneVPN";
    setFolderSecurityForTests(recordSecurity);
    RcString failure;
    EXPECT_TRUE(secureDataDirectory(failure)) << failure.c_str();
    EXPECT_FALSE(dataDirChosenByOperator());
    ASSERT_EQ(g_recorded.size(), 2u);
    EXPECT_EQ(g_recorded[0].path, company);
    EXPECT_EQ(g_recorded[1].path, dir);
    for (const Recorded& r : g_recorded) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.information, static_cast<unsigned long>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                            PROTECTED_DACL_SECURITY_INFORMATION));
        EXPECT_EQ(r.owner, "Administrators");
        expectProtectedAces(r.aces);
    }
    for (const char* folder : {"logs", "sessions", "Minidump"}) EXPECT_TRUE(pathExists(dir + "\\" + folder)) << folder;
}

// The list as the file system keeps it, read back; Wine keeps it only where it stores
// descriptors in an extended attribute.
TEST_F(DataDirectoryAccess, TheProtectedListReadsBackFromTheFolders) {
    if (!descriptorsAreKept(scratch.file("probe")))
        GTEST_SKIP() << "this file system keeps no security descriptors (Wine stores them in an extended "
                        "attribute where it can)";
    useDataDir(nullptr);
    const std::string company = commonAppData() + "\\Corvane";
    RcString failure;
    EXPECT_TRUE(secureDataDirectory(failure)) << failure.c_str();
    for (const std::string& folder : {company, company + "\\CorvaneVPN"}) {
        SCOPED_TRACE(folder);
        const ReadBack r = readBack(folder);
        ASSERT_TRUE(r.read);
        EXPECT_TRUE(r.isProtected);
        EXPECT_EQ(r.owner, "Administrators");
        expectProtectedAces(r.aces);
    }
}

TEST_F(DataDirectoryAccess, ADirectoryTheOperatorChoseKeepsItsListAndGetsItsFolders) {
    const std::string dir = scratch.file("operator");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    useDataDir(dir.c_str());
    setFolderSecurityForTests(recordSecurity);
    RcString failure;
    EXPECT_TRUE(secureDataDirectory(failure)) << failure.c_str();
    EXPECT_TRUE(dataDirChosenByOperator());
    EXPECT_TRUE(g_recorded.empty());
    for (const char* folder : {"logs", "sessions", "Minidump"}) EXPECT_TRUE(pathExists(dir + "\\" + folder)) << folder;
}

// A list that cannot be set is said, and the folders are made all the same.
TEST_F(DataDirectoryAccess, AListThatCannotBeSetIsReportedAndTheStartGoesOn) {
    useDataDir(nullptr);
    setFolderSecurityForTests(
        [](void*, const char*, unsigned long, void*, void*) -> unsigned long { return ERROR_ACCESS_DENIED; });
    RcString failure;
    EXPECT_FALSE(secureDataDirectory(failure));
    const std::string text = failure.c_str();
    EXPECT_EQ(text.rfind("DATADIR: lista de acesso não aplicada a ", 0), 0u) << text;
    EXPECT_NE(text.find("\\Corvane\\CorvaneVPN (erro 5)"), std::string::npos) << text;
    EXPECT_TRUE(pathExists(commonAppData() + "\\Corvane\\CorvaneVPN\\logs"));
}

// The logging's rule: a plain file named "logs" is moved aside to "logs.cv".
TEST_F(DataDirectoryAccess, APlainFileNamedLogsIsMovedAsideAndTheFolderMade) {
    const std::string dir = scratch.file("withfile");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    testsupport::writeFile(dir + "\\logs", "not a folder");
    useDataDir(dir.c_str());
    RcString failure;
    EXPECT_TRUE(secureDataDirectory(failure)) << failure.c_str();
    EXPECT_EQ(GetFileAttributesA((dir + "\\logs").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(testsupport::readFile(dir + "\\logs.cv"), "not a folder");
}

// Wine makes no junctions: the reparse point is reported by the attribute query's seam.
TEST_F(DataDirectoryAccess, AFolderThatIsAJunctionIsLeftAsItIsAndSaidSo) {
    const std::string dir = scratch.file("linked");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    useDataDir(dir.c_str());
    const std::string sessions = dir + "\\sessions";
    testsupport::ReportedLink link(sessions);
    RcString failure;
    EXPECT_FALSE(secureDataDirectory(failure));
    EXPECT_NE(std::string(failure.c_str()).find("DATADIR: "), std::string::npos) << failure.c_str();
    EXPECT_NE(std::string(failure.c_str()).find(sessions), std::string::npos) << failure.c_str();
    EXPECT_FALSE(pathExists(sessions));
    EXPECT_TRUE(pathExists(dir + "\\logs"));
}

// The list is set through the folder's own handle: a folder reported as a reparse point is
// refused rather than followed.
TEST_F(DataDirectoryAccess, TheListIsNotSetThroughAReparsePoint) {
    const std::string dir = scratch.file("junction");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    setFolderSecurityForTests(recordSecurity);
    testsupport::ReportedLink link(dir);
    unsigned long error = 0;
    EXPECT_FALSE(protectFolder(dir.c_str(), error));
    EXPECT_EQ(error, static_cast<unsigned long>(ERROR_CANT_ACCESS_FILE));
    EXPECT_TRUE(g_recorded.empty());
}

// Planted folders, as the seams report them: a folder holding "planted" is owned by
// another user, one holding "link" is a reparse point. Wine shows one user as the owner of
// every folder and makes no junctions.
unsigned long ownerByMarker(void* handle, const char* path, bool& trusted) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    trusted = !pathExists(std::string(path) + "\\planted");
    return ERROR_SUCCESS;
}
DWORD attributesByMarker(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && pathExists(std::string(path) + "\\link"))
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

// The folders of a scratch place whose names begin with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::string(found.cFileName).rfind(prefix, 0) == 0) names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

// The company folder and the data directory in a place of the test's own, planted in each
// of the ways a local user can: each bad one is moved aside with its line and made anew
// with the protected list in the creating call; good ones are left as they are.
TEST_F(DataDirectoryAccess, PlantedFoldersAreMovedAsideAndMadeAnewWithTheProtectedList) {
    enum Plant { kNone, kMissing, kOtherOwner, kLink, kPlainFile };
    const struct Case {
        const char* name;
        Plant company, dir;
        const char* reason;   // the line's reason, for the folder moved aside
    } cases[] = {
        {"fresh", kMissing, kMissing, nullptr},
        {"ours", kNone, kNone, nullptr},
        {"companyOwned", kOtherOwner, kNone, "pertence a outro usuário"},
        {"companyLink", kLink, kNone, "é uma junção ou link simbólico"},
        {"companyFile", kPlainFile, kMissing, "não é uma pasta"},
        {"dirOwned", kNone, kOtherOwner, "pertence a outro usuário"},
        {"dirLink", kNone, kLink, "é uma junção ou link simbólico"},
    };
    setFolderOwnerQueryForTests(ownerByMarker);
    setPathAttributesForTests(attributesByMarker);
    setFolderCreatorForTests(recordCreate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_created.clear();
        const std::string place = scratch.file(c.name);
        ASSERT_TRUE(CreateDirectoryA(place.c_str(), nullptr));
        const std::string company = place + "\\Corvane", dir = company + "\\CorvaneVPN";
        auto plant = [](const std::string& folder, Plant how) {
            if (how == kMissing) return;
            if (how == kPlainFile) {
                ASSERT_TRUE(testsupport::writeFile(folder, "planted file"));
                return;
            }
            ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
            if (how == kOtherOwner) {
                ASSERT_TRUE(testsupport::writeFile(folder + "\\planted", "x"));
            }
            if (how == kLink) {
                ASSERT_TRUE(testsupport::writeFile(folder + "\\link", "x"));
            }
        };
        plant(company, c.company);
        if (c.company != kPlainFile) plant(dir, c.dir);

        RcString text;
        EXPECT_TRUE(claimDataFolders(company.c_str(), dir.c_str(), text)) << text.c_str();
        const std::string line = text.c_str();
        const bool companyBad = c.company == kOtherOwner || c.company == kLink || c.company == kPlainFile;
        const bool dirBad = c.dir == kOtherOwner || c.dir == kLink;
        const std::string moved = companyBad ? company : dir;
        const std::string movedName = companyBad ? "Corvane.cv" : "CorvaneVPN.cv";
        const std::vector<std::string> aside = namesStartingWith(companyBad ? place : company, movedName);
        if (c.reason) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0].size(), movedName.size() + 8);
            const std::string asidePath = (companyBad ? place : company) + "\\" + aside[0];
            EXPECT_EQ(line, "DATADIR: " + moved + " " + c.reason + ": movida para " + asidePath);
            // What was planted is kept, under the new name.
            if (c.company == kPlainFile) EXPECT_EQ(testsupport::readFile(asidePath), "planted file");
            else EXPECT_TRUE(pathExists(asidePath + (c.company == kLink || c.dir == kLink ? "\\link" : "\\planted")));
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(line, "");
        }
        // Both stand now, neither planted; what was made, was made with the protected list.
        for (const std::string& folder : {company, dir}) {
            EXPECT_NE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << folder;
            EXPECT_FALSE(pathExists(folder + "\\planted")) << folder;
            EXPECT_FALSE(pathExists(folder + "\\link")) << folder;
        }
        std::vector<std::string> made;
        for (const Created& created : g_created) {
            SCOPED_TRACE(created.path);
            made.push_back(created.path);
            EXPECT_EQ(created.owner, "Administrators");
            EXPECT_TRUE(created.isProtected);
            expectProtectedAces(created.aces);
        }
        std::vector<std::string> expected;
        if (c.company == kMissing || companyBad) expected.push_back(company);
        if (c.dir == kMissing || companyBad || dirBad) expected.push_back(dir);
        EXPECT_EQ(made, expected);
    }
}

// A folder that cannot be moved aside, or not made anew, ends the claim with its line, so
// that the start ends before anything is written below it.
TEST_F(DataDirectoryAccess, AFolderThatCannotBeMovedAsideOrMadeAnewFailsTheClaim) {
    setFolderOwnerQueryForTests(ownerByMarker);
    setFolderCreatorForTests(recordCreate);
    const std::string place = scratch.file("stuck");
    ASSERT_TRUE(CreateDirectoryA(place.c_str(), nullptr));
    const std::string company = place + "\\Corvane", dir = company + "\\CorvaneVPN";
    ASSERT_TRUE(CreateDirectoryA(company.c_str(), nullptr));
    ASSERT_TRUE(testsupport::writeFile(company + "\\planted", "x"));
    {
        // Held open without delete sharing: it cannot be renamed.
        UniqueHandleForTest held(CreateFileA(company.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
        RcString text;
        EXPECT_FALSE(claimDataFolders(company.c_str(), dir.c_str(), text));
        EXPECT_EQ(std::string(text.c_str()),
                  "DATADIR: " + company + " pertence a outro usuário e não pôde ser movida para o lado (erro 32)");
        EXPECT_TRUE(g_created.empty());
    }
    g_refuseCreate = ERROR_ACCESS_DENIED;
    RcString text;
    EXPECT_FALSE(claimDataFolders(company.c_str(), dir.c_str(), text));
    g_refuseCreate = 0;
    const std::vector<std::string> aside = namesStartingWith(place, "Corvane.cv");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(std::string(text.c_str()), "DATADIR: " + company + " pertence a outro usuário: movida para " + place +
                                             "\\" + aside[0] + "; DATADIR: pasta não criada: " + company + " (erro 5)");
    EXPECT_FALSE(pathExists(company));
}

// A process that may not name Administrators as owner (a console run without elevation)
// makes the folder under the protected list as its own, which the claim then accepts.
TEST_F(DataDirectoryAccess, WithoutTheRightToNameAdministratorsTheFolderIsMadeAsTheProcesssOwn) {
    setFolderCreatorForTests([](const char* path, void* descriptor) -> unsigned long {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        if (GetSecurityDescriptorOwner(static_cast<PSECURITY_DESCRIPTOR>(descriptor), &owner, &defaulted) && owner)
            return ERROR_INVALID_OWNER;
        return recordCreate(path, descriptor);
    });
    const std::string place = scratch.file("unelevated");
    ASSERT_TRUE(CreateDirectoryA(place.c_str(), nullptr));
    const std::string folder = place + "\\Corvane";
    EXPECT_EQ(createProtectedFolder(folder.c_str()), 0u);
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0].owner, "");
    EXPECT_TRUE(g_created[0].isProtected);
    expectProtectedAces(g_created[0].aces);
    EXPECT_TRUE(pathExists(folder));
}

// Without the seams, as this system reports owners: folders the process made are its own.
TEST_F(DataDirectoryAccess, FoldersTheProcessMadeAreItsOwnAndStay) {
    const std::string place = scratch.file("real");
    ASSERT_TRUE(CreateDirectoryA(place.c_str(), nullptr));
    const std::string company = place + "\\Corvane", dir = company + "\\CorvaneVPN";
    RcString text;
    EXPECT_TRUE(claimDataFolders(company.c_str(), dir.c_str(), text)) << text.c_str();   // made
    ASSERT_TRUE(testsupport::writeFile(dir + "\\kept", "x"));
    EXPECT_TRUE(claimDataFolders(company.c_str(), dir.c_str(), text)) << text.c_str();   // looked at
    EXPECT_EQ(std::string(text.c_str()), "");
    EXPECT_TRUE(pathExists(dir + "\\kept"));
    EXPECT_TRUE(namesStartingWith(place, "Corvane.cv").empty());
}

// The start's claim looks at the default company folder and data directory, in that
// order, and leaves a directory the operator chose alone.
std::vector<std::string> g_looked;
unsigned long recordLook(void* handle, const char* path, bool& trusted) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    g_looked.push_back(path);
    trusted = true;
    return ERROR_SUCCESS;
}

TEST_F(DataDirectoryAccess, TheStartsClaimLooksAtTheDefaultFoldersAndLeavesTheOperatorsAlone) {
    setFolderOwnerQueryForTests(recordLook);
    g_looked.clear();
    useDataDir(nullptr);
    RcString text;
    EXPECT_TRUE(claimDataDirectory(text)) << text.c_str();
    EXPECT_EQ(std::string(text.c_str()), "");
    const std::string company = commonAppData() + "\\Corvane";
    EXPECT_EQ(g_looked, (std::vector<std::string>{company, company + "\\CorvaneVPN"}));
    g_looked.clear();
    const std::string chosen = scratch.file("chosen");
    ASSERT_TRUE(CreateDirectoryA(chosen.c_str(), nullptr));
    useDataDir(chosen.c_str());
    EXPECT_TRUE(claimDataDirectory(text));
    EXPECT_EQ(std::string(text.c_str()), "");
    EXPECT_TRUE(g_looked.empty());
}

// Finding the default directory makes it only inside a company folder that is a folder
// itself: one planted as a junction is not followed to make the directory wherever it
// points (the start's claim moves it aside and makes both anew).
TEST_F(DataDirectoryAccess, FindingTheDirectoryMakesNothingThroughAPlantedJunction) {
    enum Company { kMissing, kFolder, kLink };
    const struct Case {
        const char* name;
        Company company;
        bool dirMade;
    } cases[] = {{"missing", kMissing, true}, {"folder", kFolder, true}, {"link", kLink, false}};
    setFolderCreatorForTests(recordCreate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_created.clear();
        const std::string place = scratch.file(std::string("finding-") + c.name);
        ASSERT_TRUE(CreateDirectoryA(place.c_str(), nullptr));
        const std::string company = place + "\\Corvane", dir = company + "\\CorvaneVPN";
        // Wine makes no junctions: a folder stands where the junction would lead.
        if (c.company != kMissing) {
            ASSERT_TRUE(CreateDirectoryA(company.c_str(), nullptr));
        }
        if (c.company == kLink) {
            testsupport::ReportedLink link(company);
            createDefaultDataFolders(company.c_str(), dir.c_str());
        } else {
            createDefaultDataFolders(company.c_str(), dir.c_str());   // the folder's own attributes
        }
        EXPECT_EQ(pathExists(dir), c.dirMade);
        std::vector<std::string> made;
        for (const Created& created : g_created) made.push_back(created.path);
        std::vector<std::string> expected{company};
        if (c.dirMade) expected.push_back(dir);
        EXPECT_EQ(made, expected);
    }
}

// A path is refused only for a link below the base; the base's own components are the
// operator's.
TEST(DataDirectoryLinks, OnlyLinksBelowTheBaseCount) {
    const std::string dir = "C:\\somewhere\\data";
    {
        testsupport::ReportedLink link(dir);
        EXPECT_FALSE(linkBelow(dir.c_str(), (dir + "\\logs\\x.log").c_str()));
    }
    testsupport::ReportedLink link(dir + "\\logs");
    EXPECT_TRUE(linkBelow(dir.c_str(), (dir + "\\logs\\x.log").c_str()));
    EXPECT_TRUE(linkBelow(dir.c_str(), (dir + "/LOGS/x.log").c_str()));
    EXPECT_FALSE(linkBelow((dir + "\\logs").c_str(), (dir + "\\logs\\x.log").c_str()));
}

// Wine's own link calls are stubs, but it reports a host symbolic link as a reparse point:
// one made by the host's ln is refused for real.
TEST(DataDirectoryLinks, AHostSymbolicLinkBelowTheDataDirectoryIsALink) {
    testsupport::TempDir dir("hostlink", testsupport::buildTempFolder(CV_BINARY_DIR));
    const std::string target = dir.file("target");
    const std::string link = dir.file("sessions");
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    char unixTarget[MAX_PATH * 4] = {}, unixLink[MAX_PATH * 4] = {};
    // Z: is the host's root under Wine.
    if (target.rfind("Z:\\", 0) != 0 && target.rfind("z:\\", 0) != 0) GTEST_SKIP() << "temp folder not on Z:";
    std::snprintf(unixTarget, sizeof unixTarget, "%s", target.c_str() + 2);
    std::snprintf(unixLink, sizeof unixLink, "%s", link.c_str() + 2);
    for (char* p : {unixTarget, unixLink})
        for (; *p; ++p)
            if (*p == '\\') *p = '/';
    // A host program gives a Windows parent no exit code: its effect is waited for.
    auto host = [](const char* program, std::string command) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    };
    if (!host("Z:\\bin\\ln", std::string("ln -s ") + unixTarget + " " + unixLink))
        GTEST_SKIP() << "the host's ln cannot be started here";
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    for (int i = 0; i < 100 && (attributes = GetFileAttributesA(link.c_str())) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "no link made";
    EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_TRUE(linkBelow(dir.path().c_str(), (link + "\\joe-10.0.0.5").c_str()));
    EXPECT_FALSE(linkBelow(dir.path().c_str(), (target + "\\joe-10.0.0.5").c_str()));
    // Wine cannot remove the host's link either.
    if (host("Z:\\bin\\rm", std::string("rm -f ") + unixLink))
        for (int i = 0; i < 100 && GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
}

}  // namespace
