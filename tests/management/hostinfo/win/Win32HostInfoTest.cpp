/*
 * Runs handleHostInfoCommand against the real machine and checks each reply against what the test
 * reads through other Windows calls: GetLogicalDrives, directories it creates itself,
 * RtlGetVersion, GetNativeSystemInfo, GetComputerNameExA, the module path and the machine's "MY"
 * certificate store. Replies are parsed back into records with StringSerializer before comparison.
 * Some tests replace system answers through overrideWindowsVersion or setDriveStringsQuery, and
 * reset them (to -1 and nullptr) right after the run, before any assertion can return early.
 */
#include "management/hostinfo/win/Win32HostInfo.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app/win/ProgramTitle.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/sys/win/SystemHelpers.h"
#include "support/HandlerRun.h"
#include "support/TestFiles.h"

// The host information commands against what this machine really has, read through other
// calls than the commands use.

namespace {

using Outcome = testsupport::HandlerOutcome;

Outcome run(const char* word, const std::string& body = "") {
    return testsupport::runHandler(body, [&](ParamSerializer* s, RcString& text) {
        return handleHostInfoCommand(word, s, text);
    });
}

std::string pathRequest(const std::string& path) {
    StringParam p{RcString(path.c_str())};
    return StringSerializer::toText(p).c_str();
}

// The items of a FILE_LIST reply, name -> IS_DIR, in reply order.
std::vector<std::pair<std::string, bool>> listItems(const std::string& reply) {
    // A reply that does not parse fails the check and yields an empty list, so the comparison that
    // follows fails too.
    StringSerializer s{RcString(reply.c_str())};
    FileList list;
    EXPECT_TRUE(s.load(list)) << reply;
    std::vector<std::pair<std::string, bool>> items;
    for (int i = 0; i < list.list.count(); ++i) {
        auto* f = static_cast<FileInfo*>(list.list.at(i));
        items.emplace_back(f->name.c_str(), f->isDir);
    }
    return items;
}

template <class R>
R load(const std::string& reply) {
    StringSerializer s{RcString(reply.c_str())};
    R record;
    EXPECT_TRUE(s.load(record)) << reply;
    return record;
}

bool makeDir(const std::string& path) { return ::CreateDirectoryA(path.c_str(), nullptr) != 0; }
// CREATE_NEW fails if the path already exists, so a true result means this call made a new, empty
// file.
bool makeFile(const std::string& path) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

// The version code of the machine (NT versions from Vista on) from RtlGetVersion, by the
// table of the version codes; -1 when it cannot be had.
int machineVersionCode() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // RtlGetVersion is looked up at run time from ntdll.dll, and a missing export gives -1.
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    if (!fn) return -1;
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    // A nonzero status from the call also gives -1.
    if (fn(&v) != 0) return -1;
    bool ws = v.wProductType == VER_NT_WORKSTATION;
    if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return -1;
    // The codes pair up as workstation and server: 6.0 gives 10 or 11. A 6.1 server also gives 11,
    // and only a 6.1 workstation gives 12.
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) return ws ? 10 : 11;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) return ws ? 12 : 11;
    if (v.dwMajorVersion == 6 && (v.dwMinorVersion == 2 || v.dwMinorVersion == 3)) return ws ? 13 : 14;
    // NT 10.0 maps to 15 or 16, codes past the command's name table.
    if (v.dwMajorVersion == 10 && v.dwMinorVersion == 0) return ws ? 15 : 16;
    return 0;   // a version the codes do not know
}

}  // namespace

// Bit i of the mask is drive letter 'A' + i, and each root is expected as "X:\\" flagged as a
// directory, in letter order.
TEST(Win32HostInfo, DriveListIsEveryLogicalDrive) {
    DWORD mask = ::GetLogicalDrives();
    ASSERT_NE(0u, mask);
    std::vector<std::pair<std::string, bool>> expected;
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) expected.emplace_back(std::string(1, static_cast<char>('A' + i)) + ":\\", true);
    Outcome o = run("LIST", pathRequest("\\"));
    ASSERT_TRUE(o.result) << o.text;
    auto items = listItems(o.reply);
    // The first letter is upper-cased so that a listing with lower-case drive letters still
    // compares equal.
    for (auto& item : items) item.first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(item.first[0])));
    EXPECT_EQ(expected, items);
}

// Items are compared as a map because the order of entries in the listing is not fixed. The file
// inside "pasta" must not appear at the top level, and no dot entries may appear.
TEST(Win32HostInfo, ListsADirectoryWithItsEntryTypes) {
    testsupport::TempDir dir("hostinfo");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(makeDir(dir.file("pasta")));
    ASSERT_TRUE(makeDir(dir.file("outra pasta")));
    ASSERT_TRUE(makeFile(dir.file("arquivo.txt")));
    ASSERT_TRUE(makeFile(dir.file("pasta\\dentro.txt")));
    Outcome o = run("LIST", pathRequest(dir.path()));
    ASSERT_TRUE(o.result) << o.text;
    std::map<std::string, bool> items;
    for (auto& item : listItems(o.reply)) items.insert(item);
    std::map<std::string, bool> expected{{"pasta", true}, {"outra pasta", true}, {"arquivo.txt", false}};
    EXPECT_EQ(expected, items);

    Outcome inner = run("LIST", pathRequest(dir.file("pasta")));
    ASSERT_TRUE(inner.result);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"dentro.txt", false}}), listItems(inner.reply));
}

// A path with a trailing backslash and a relative three-character directory: each entry's
// type is tested at the entry's own path.
TEST(Win32HostInfo, EntryTypesAreTestedAtTheEntrysOwnPath) {
    testsupport::TempDir dir("hostinfo");
    ASSERT_TRUE(makeDir(dir.file("abc")));
    ASSERT_TRUE(makeDir(dir.file("abc\\pasta")));
    ASSERT_TRUE(makeFile(dir.file("abc\\arquivo")));
    // If a listing joined "abc" and "pasta" without a separator, it would test this directory
    // instead of the real entry.
    ASSERT_TRUE(makeDir(dir.file("abcpasta")));   // what "abc" + "pasta" would name
    std::map<std::string, bool> expected{{"pasta", true}, {"arquivo", false}};

    Outcome trailing = run("LIST", pathRequest(dir.file("abc") + "\\"));
    ASSERT_TRUE(trailing.result) << trailing.text;
    std::map<std::string, bool> items;
    for (auto& item : listItems(trailing.reply)) items.insert(item);
    EXPECT_EQ(expected, items);

    // The relative case runs in the temporary directory and swaps the types: "arquivo" becomes a
    // directory and "pasta" a file. Meanwhile "abcpasta" stays a directory and the new
    // "abcarquivo" is a file, so a missing separator would report both types inverted.
    char previous[MAX_PATH + 1] = {};
    ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir.path().c_str()));
    ASSERT_TRUE(::DeleteFileA("abc\\arquivo"));
    ASSERT_TRUE(makeDir("abc\\arquivo"));
    ASSERT_TRUE(::RemoveDirectoryA("abc\\pasta"));
    ASSERT_TRUE(makeFile("abc\\pasta"));
    ASSERT_TRUE(makeFile("abcarquivo"));
    Outcome relative = run("LIST", pathRequest("abc"));
    // The working directory is restored before any assertion on the result, so a failure cannot
    // leave it changed for later tests.
    ASSERT_TRUE(::SetCurrentDirectoryA(previous));
    ASSERT_TRUE(relative.result) << relative.text;
    items.clear();
    for (auto& item : listItems(relative.reply)) items.insert(item);
    EXPECT_EQ((std::map<std::string, bool>{{"pasta", false}, {"arquivo", true}}), items);
}

// n > 3 guarantees a component after the root, and n < MAX_PATH rules out a truncated path. For a
// Windows directory such as "C:\\Windows\\…", root is "C:\\" and first is "Windows"; it must be
// listed as a directory, compared without regard to case.
TEST(Win32HostInfo, ListsADriveRootWithoutASecondBackslash) {
    char windows[MAX_PATH + 1] = {};
    UINT n = ::GetWindowsDirectoryA(windows, MAX_PATH);
    ASSERT_GT(n, 3u);
    ASSERT_LT(n, static_cast<UINT>(MAX_PATH));
    std::string root(windows, 3);              // "C:\"
    std::string rest(windows + 3);             // "windows"
    std::string first = rest.substr(0, rest.find('\\'));
    Outcome o = run("LIST", pathRequest(root));
    ASSERT_TRUE(o.result) << o.text;
    bool found = false;
    for (auto& item : listItems(o.reply)) {
        EXPECT_NE(".", item.first);
        EXPECT_NE("..", item.first);
        if (_stricmp(item.first.c_str(), first.c_str()) == 0) {
            found = true;
            EXPECT_TRUE(item.second) << item.first;
        }
    }
    EXPECT_TRUE(found) << first << " not listed in " << root;
}

// The four paths are a missing directory, a path under that missing directory, a 300-character
// name component and a 5000-character path. All must fail with the same text and an empty reply.
TEST(Win32HostInfo, MissingAndOverLongDirectoriesAreRefused) {
    testsupport::TempDir dir("hostinfo");
    for (const std::string& path : {dir.file("ausente"), dir.file("ausente\\mais"),
                                    dir.path() + "\\" + std::string(300, 'x'),
                                    std::string(5000, 'y')}) {
        Outcome o = run("LIST", pathRequest(path));
        EXPECT_FALSE(o.result) << path.size();
        EXPECT_EQ("Diretório inválido ou inexistente", o.text);
        EXPECT_EQ("", o.reply);
    }
}

// initProgramTitle runs first so that programVersion has a value to compare with the reply.
TEST(Win32HostInfo, AboutInfoNamesThisMachine) {
    initProgramTitle();
    Outcome o = run("ABOUT_INFO");
    ASSERT_TRUE(o.result);
    AboutInfo about = load<AboutInfo>(o.reply);
    EXPECT_STREQ(programVersion().c_str(), about.version.c_str());

    int code = machineVersionCode();
    // Only codes 10 to 14 have names here, the ones machineVersionCode can yield that the
    // command's table names; every other result, including -1, is expected to read "Desconhecido".
    const char* names[] = {"", "", "", "", "", "", "", "", "", "",
                           "Windows Vista", "Windows 2008", "Windows 7", "Windows 8", "Windows 2012"};
    if (code >= 10 && code <= 14)
        EXPECT_STREQ(names[code], about.so.c_str());
    else
        EXPECT_STREQ("Desconhecido", about.so.c_str());

    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    const char* platform = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x64"
                           : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                                                                                         : "unknown";
    EXPECT_STREQ(platform, about.platform.c_str());

    char domain[512] = {};
    // The size passed in leaves one byte for the terminator. A failed domain query means an empty
    // adDomain is expected.
    DWORD size = sizeof domain - 1;
    std::string expectedDomain = ::GetComputerNameExA(ComputerNameDnsDomain, domain, &size) ? domain : "";
    EXPECT_EQ(expectedDomain, about.adDomain.c_str());
}

TEST(Win32HostInfo, VersionCodesPastTheNameTableReadUnknown) {
    // For each forced code, GET_OS_VER still reports the raw code even though ABOUT_INFO names it
    // "Desconhecido".
    for (int code : {15, 16, 0}) {
        overrideWindowsVersion(code);
        Outcome about = run("ABOUT_INFO");
        Outcome version = run("GET_OS_VER");
        overrideWindowsVersion(-1);
        ASSERT_TRUE(about.result);
        EXPECT_STREQ("Desconhecido", load<AboutInfo>(about.reply).so.c_str()) << code;
        EXPECT_EQ(code, load<IntParam>(version.reply).value);
    }
    overrideWindowsVersion(12);
    EXPECT_STREQ("Windows 7", load<AboutInfo>(run("ABOUT_INFO").reply).so.c_str());
    overrideWindowsVersion(-1);
}

// GET_OS_VER must equal machineVersionCode, GET_CV_DIR must be the running executable's directory
// (its path up to the last backslash), CURRTIME must fall between two time() reads, and
// GET_DASHBOARD_INFO succeeds with an empty reply.
TEST(Win32HostInfo, OsVersionDirectoryAndTime) {
    int code = machineVersionCode();
    Outcome version = run("GET_OS_VER");
    ASSERT_TRUE(version.result);
    EXPECT_EQ(code, load<IntParam>(version.reply).value);

    initProgramTitle();
    char path[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::string dir(path, n);
    dir = dir.substr(0, dir.rfind('\\'));
    Outcome cvDir = run("GET_CV_DIR");
    ASSERT_TRUE(cvDir.result);
    EXPECT_EQ(dir, load<StringParam>(cvDir.reply).value.c_str());

    int64_t before = std::time(nullptr);
    Outcome now = run("CURRTIME");
    int64_t after = std::time(nullptr);
    ASSERT_TRUE(now.result);
    int32_t t = load<IntParam>(now.reply).value;
    EXPECT_LE(before, t);
    EXPECT_GE(after, t);

    Outcome dashboard = run("GET_DASHBOARD_INFO");
    EXPECT_TRUE(dashboard.result);
    EXPECT_EQ("", dashboard.reply);
}

namespace {

// A drive list of 75 roots (300 bytes and the terminator): longer than the first buffer.
std::string longDriveList() {
    std::string list;
    // Each root is three characters and a NUL, four bytes in all. Root i is 'A' + i % 26, then 'a'
    // + i / 26, then ':', so i = 0 gives "Aa:" and i = 74 gives "Wc:".
    for (int i = 0; i < 75; ++i) {
        list += static_cast<char>('A' + i % 26);
        list += static_cast<char>('a' + i / 26);
        list += ":";
        list += '\0';
    }
    return list;
}

// Counts the calls to longDrives, so a test can check how many queries one listing makes.
int gQueries = 0;
// Follows the drive-strings contract: a buffer too small gets back the size needed, terminator
// included. Otherwise the list is copied with a final NUL and its length without that NUL is
// returned.
DWORD WINAPI longDrives(DWORD length, LPSTR buffer) {
    ++gQueries;
    std::string list = longDriveList();
    if (length < list.size() + 1) return static_cast<DWORD>(list.size() + 1);
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}
// Returning 0 reports that the query failed.
DWORD WINAPI failingDrives(DWORD, LPSTR) { return 0; }
// A list that keeps growing between the calls.
DWORD WINAPI growingDrives(DWORD length, LPSTR) { return length + 10; }

}  // namespace

// Two queries are expected: the first returns the size needed, and the second, with a buffer of
// that size, gets the whole list.
TEST(Win32HostInfo, DriveListLongerThanTheFirstBufferComesWhole) {
    gQueries = 0;
    setDriveStringsQuery(longDrives);
    Outcome o = run("LIST", pathRequest("\\"));
    setDriveStringsQuery(nullptr);
    ASSERT_TRUE(o.result) << o.text;
    auto items = listItems(o.reply);
    ASSERT_EQ(75u, items.size());
    EXPECT_EQ("Aa:", items[0].first);
    EXPECT_EQ("Wc:", items[74].first);
    for (auto& item : items) EXPECT_TRUE(item.second);
    EXPECT_EQ(2, gQueries);
}

TEST(Win32HostInfo, DriveListFailuresAreFailures) {
    // Both a failed query and a list that outgrows every buffer must end as a failure with an
    // empty reply, not a partial list.
    for (DriveStringsQuery q : {failingDrives, growingDrives}) {
        setDriveStringsQuery(q);
        Outcome o = run("LIST", pathRequest("\\"));
        setDriveStringsQuery(nullptr);
        EXPECT_FALSE(o.result);
        EXPECT_EQ("Diretório inválido ou inexistente", o.text);
        EXPECT_EQ("", o.reply);
    }
}

namespace {

// A self-signed certificate of a name of this run, added to the machine's "MY" store; with
// `withKey` false its key-provider property is taken off the stored copy. (Wine keeps what
// is deleted from the machine's stores, so every run uses names of its own.)
bool addMachineCertificate(const std::string& cn, bool withKey) {
    std::string x500 = "CN=" + cn;
    BYTE encoded[512];
    DWORD size = sizeof encoded;
    // Encodes "CN=<name>" into the 512-byte buffer; on success size holds the encoded length used
    // for the name blob.
    if (!::CertStrToNameA(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, encoded, &size, nullptr))
        return false;
    CERT_NAME_BLOB name{size, encoded};
    PCCERT_CONTEXT made = ::CertCreateSelfSignCertificate(0, &name, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!made) return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "MY");
    PCCERT_CONTEXT stored = nullptr;
    // REPLACE_EXISTING overwrites a certificate already in the store, and stored receives the
    // store's own copy, which is the one whose property is changed.
    bool ok = store && ::CertAddCertificateContextToStore(store, made, CERT_STORE_ADD_REPLACE_EXISTING, &stored);
    // Setting the key-provider property to null removes it from the stored copy, so that
    // certificate no longer counts as having a key.
    if (ok && !withKey) ok = ::CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr);
    // Every context and the store are released whatever step failed; ok alone carries the outcome.
    if (stored) ::CertFreeCertificateContext(stored);
    if (store) ::CertCloseStore(store, 0);
    ::CertFreeCertificateContext(made);
    return ok;
}

// Two upper-case hex digits per byte; the 3-byte buffer holds both digits and the terminator.
std::string hex(const BYTE* bytes, DWORD n) {
    std::string s;
    char b[3];
    for (DWORD i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// FILETIME counts 100-nanosecond units from its own epoch. Dividing by 10,000,000 gives seconds,
// and subtracting 11644473600 moves them to Unix time before formatting. If the conversion fails,
// the same placeholder as the command's is used.
std::string certTime(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    int64_t seconds = static_cast<int64_t>(u.QuadPart / 10000000ull) - 11644473600ll;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_s(&tm, &t) != 0) return "AAAA-MM-DD HH:MM:SS";
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

// ISSUER|SUBJECT|VALID_FROM|VALID_UNTIL|HASH of every certificate of the machine's "MY"
// store that has a private key, read straight from the store.
std::multiset<std::string> machineCertificatesWithKey() {
    std::multiset<std::string> out;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "MY");
    if (!store) return out;
    PCCERT_CONTEXT c = nullptr;
    while ((c = ::CertEnumCertificatesInStore(store, c)) != nullptr) {
        DWORD size = 0;
        // A certificate counts as having a private key if either the key-provider property or the
        // key-context property is present; both calls only ask for a size.
        if (!::CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) &&
            !::CertGetCertificateContextProperty(c, CERT_KEY_CONTEXT_PROP_ID, nullptr, &size))
            continue;
        char subject[256] = {}, issuer[256] = {};
        ::CertGetNameStringA(c, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), subject, sizeof subject);
        ::CertGetNameStringA(c, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>(szOID_COMMON_NAME),
                             issuer, sizeof issuer);
        BYTE sha1[20];
        DWORD sha1Size = sizeof sha1;
        // A certificate whose SHA-1 hash cannot be computed is skipped. A multiset keeps two
        // certificates that give the same line.
        if (!::CryptHashCertificate(0, CALG_SHA1, 0, c->pbCertEncoded, c->cbCertEncoded, sha1, &sha1Size)) continue;
        out.insert(std::string(issuer) + "|" + subject + "|" + certTime(c->pCertInfo->NotBefore) + "|" +
                   certTime(c->pCertInfo->NotAfter) + "|" + hex(sha1, sha1Size));
    }
    ::CertCloseStore(store, 0);
    return out;
}

}  // namespace

TEST(Win32HostInfo, CertificatesAreThoseOfTheMachineStoreWithAPrivateKey) {
    // The process id and tick count make the names unique to this run, so certificates left in the
    // store by earlier runs cannot match.
    const std::string tag = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
    const std::string withKey = "Corvane HostInfo Key " + tag;
    const std::string withoutKey = "Corvane HostInfo NoKey " + tag;
    ASSERT_TRUE(addMachineCertificate(withKey, true));
    ASSERT_TRUE(addMachineCertificate(withoutKey, false));

    Outcome o = run("LIST_CERTIFICATES");
    ASSERT_TRUE(o.result) << o.text;
    CertListParam list;
    StringSerializer reply{RcString(o.reply.c_str())};
    ASSERT_TRUE(reply.load(list)) << o.reply;
    std::multiset<std::string> listed;
    bool sawWithKey = false;
    for (int i = 0; i < list.certs.count(); ++i) {
        auto* c = static_cast<CertInfo*>(list.certs.at(i));
        listed.insert(std::string(c->issuer.c_str()) + "|" + c->subject.c_str() + "|" + c->validFrom.c_str() + "|" +
                      c->validUntil.c_str() + "|" + c->hash.c_str());
        // The certificate whose key property was removed must never be listed. The one with a key
        // is self-signed, so its issuer equals its subject, and its hash is 40 hex characters, the
        // 20 bytes of SHA-1.
        EXPECT_NE(withoutKey, c->subject.c_str());
        if (withKey == c->subject.c_str()) {
            sawWithKey = true;
            EXPECT_EQ(withKey, c->issuer.c_str());
            EXPECT_EQ(40u, std::strlen(c->hash.c_str()));
        }
    }
    EXPECT_TRUE(sawWithKey);
    // The whole reply, taken as an unordered multiset of lines, must equal what
    // machineCertificatesWithKey reads directly from the store.
    EXPECT_EQ(machineCertificatesWithKey(), listed);
}
