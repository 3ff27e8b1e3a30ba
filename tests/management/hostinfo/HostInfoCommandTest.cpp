/*
 * Tests hostInfoCommand, the word dispatcher for host queries, against FakeHost, whose fields
 * decide drives, directory contents, version, processor, domain, time and certificates and record
 * which paths were listed or tested. The helpers build the expected reply texts by serializing the
 * same records the command should send. Each case runs a word with a request body through
 * testsupport::runHandler and compares three things: the result flag, the error text and the
 * reply. Direct calls with a null word or a null serializer cover the paths that runHandler cannot
 * reach.
 */
#include "management/hostinfo/HostInfoCommand.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/text/LocalTime.h"
#include "management/hostinfo/DriveStrings.h"
#include "FakeHost.h"
#include "support/HandlerRun.h"

namespace {

using testsupport::HandlerOutcome;
using testsupport::recordText;

// Passes the body and a handler that calls hostInfoCommand with the given word to
// testsupport::runHandler; its outcome carries the result flag, the error text and the reply text.
HandlerOutcome run(HostInfoSource& host, const char* word, const std::string& body = "") {
    return testsupport::runHandler(body, [&](ParamSerializer* s, RcString& text) {
        return hostInfoCommand(host, word, s, text);
    });
}

// The STRING_PARAM body that LIST expects; ListFailures shows that other bodies are rejected with
// "Parâmetros inválidos".
std::string pathRequest(const char* path) {
    StringParam p{RcString(path)};
    return recordText(p);
}

// Expected FILE_LIST reply: entries in the given order, with the bool as each entry's directory
// flag.
std::string fileList(const std::vector<std::pair<const char*, bool>>& items) {
    FileList list;
    for (const auto& i : items) {
        auto* f = list.list.add();
        f->name = i.first;
        f->isDir = i.second;
    }
    return recordText(list);
}

// The version "4.2.1" matches FakeHost::versionText, so only the name, platform and domain vary
// between cases.
std::string about(const char* so, const char* platform, const char* domain) {
    AboutInfo a;
    a.version = "4.2.1";
    a.so = so;
    a.platform = platform;
    a.adDomain = domain;
    return recordText(a);
}

// Formats t in local time as zero-padded "YYYY-MM-DD hh:mm:ss", the form the certificate dates
// take. Building the expectation the same way keeps it independent of the machine's time zone.
std::string localText(int64_t t) {
    std::tm tm{};
    EXPECT_TRUE(toLocalTime(t, tm));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

// The body "\\" goes to every word; for LIST it asks for the drive roots, which come back flagged
// as directories. The version 12 and the time 1765540000 are FakeHost defaults, and with no
// certificates LIST_CERTIFICATES still answers with an empty list.
TEST(HostInfoCommand, EveryWordAndItsReply) {
    FakeHost host;
    IntParam version(12), now(1765540000);
    StringParam dir(RcString("C:\\Program Files\\Corvane"));
    const struct {
        const char* word;
        bool result;
        const char* text;
        std::string reply;
    } cases[] = {
        {"ABOUT_INFO", true, "", about("Windows 7", "x64", "corp.example")},
        {"GET_CV_DIR", true, "", recordText(dir)},
        {"GET_OS_VER", true, "", recordText(version)},
        {"CURRTIME", true, "", recordText(now)},
        {"GET_DASHBOARD_INFO", true, "", ""},
        {"LIST_CERTIFICATES", true, "", "<CERT_LIST>\r\n<list name=\"CERTS\">\r\n</list>\r\n</CERT_LIST>\r\n"},
        {"LIST", true, "", fileList({{"C:\\", true}, {"D:\\", true}})},
        // Words are compared exactly.
        {"list", false, "Comando inválido", ""},
        {"about_info", false, "Comando inválido", ""},
        {"", false, "Comando inválido", ""},
        {"SHUTDOWN", false, "Comando inválido", ""},
        {"LIST ", false, "Comando inválido", ""},
    };
    for (const auto& c : cases) {
        HandlerOutcome o = run(host, c.word, pathRequest("\\"));
        EXPECT_EQ(c.result, o.result) << c.word;
        EXPECT_EQ(c.text, o.text) << c.word;
        EXPECT_EQ(c.reply, o.reply) << c.word;
    }
    // A null word gets the same rejection text as an unknown one.
    RcString text;
    EXPECT_FALSE(hostInfoCommand(host, nullptr, nullptr, text));
    EXPECT_STREQ("Comando inválido", text.c_str());
}

// Codes 0 to 14 have names; 15 to 17, as well as -1 and 1000, fall outside the table and read
// "Desconhecido".
TEST(HostInfoCommand, VersionNamesStopWhereTheTableStops) {
    const char* const names[] = {
        "Desconhecido", "Linux",         "Windows 95",   "Windows 98", "Windows 98 SE",
        "Windows ME",   "Windows NT",    "Windows 2000", "Windows XP", "Windows 2003",
        "Windows Vista", "Windows 2008", "Windows 7",    "Windows 8",  "Windows 2012",
        "Desconhecido", "Desconhecido",  "Desconhecido",
    };
    for (int code = 0; code < static_cast<int>(std::size(names)); ++code)
        EXPECT_STREQ(names[code], windowsVersionName(code)) << code;
    EXPECT_STREQ("Desconhecido", windowsVersionName(-1));
    EXPECT_STREQ("Desconhecido", windowsVersionName(1000));
}

// Processor code 2 gives "x64", 1 gives "x86" and 0 gives "unknown". Version code 1 ("Linux")
// gives "unknown" even with processor 2, and it is the only case where dnsDomain is never called;
// every other case calls it exactly once.
TEST(HostInfoCommand, AboutInfoPerVersionAndProcessor) {
    const struct {
        int version;
        int cpu;
        const char* so;
        const char* platform;
        const char* domain;
        int domainQueries;
    } cases[] = {
        {12, 2, "Windows 7", "x64", "corp.example", 1},
        {8, 1, "Windows XP", "x86", "corp.example", 1},
        {14, 0, "Windows 2012", "unknown", "corp.example", 1},
        {15, 2, "Desconhecido", "x64", "corp.example", 1},   // Windows 10: past the table
        {16, 2, "Desconhecido", "x64", "corp.example", 1},   // Server 2016
        {0, 2, "Desconhecido", "x64", "corp.example", 1},
        {1, 2, "Linux", "unknown", "", 0},                   // no domain, platform unknown
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.version = c.version;
        host.cpu = c.cpu;
        HandlerOutcome o = run(host, "ABOUT_INFO");
        EXPECT_TRUE(o.result);
        EXPECT_EQ(about(c.so, c.platform, c.domain), o.reply) << c.version << "/" << c.cpu;
        EXPECT_EQ(c.domainQueries, host.domainQueries) << c.version;
    }
    // An empty domain from the host is passed through as an empty adDomain.
    FakeHost noDomain;
    noDomain.domain = "";
    EXPECT_EQ(about("Windows 7", "x64", ""), run(noDomain, "ABOUT_INFO").reply);
}

// FakeHost looks up listings by the exact path string, so each path the command lists under must
// have its own entry; "C:\\Windows\\" copies the "C:\\Windows" entries for that reason. The tested
// lists show how each entry path is joined: a separator is added unless the path already ends in
// one, whether that is "\\" or "/". So "C:" gives "C:\\x" and "tmp" gives "tmp\\sub", while "C:\\"
// and "D:/" get nothing added. The "." and ".." entries are dropped before any test.
TEST(HostInfoCommand, ListsDirectoriesWithoutDotEntriesTestingEachEntryPath) {
    FakeHost host;
    host.dirs["C:\\"] = {"Windows", ".", "..", "boot.ini"};
    host.dirs["C:\\Windows"] = {".", "..", "system32", "win.ini", "Temp"};
    host.dirs["C:"] = {"x"};
    host.dirs["dados"] = {"a"};
    host.dirs["tmp"] = {"sub"};
    host.dirs["C:\\Windows\\"] = host.dirs["C:\\Windows"];
    host.dirs["D:/"] = {"y"};
    host.directories = {"C:\\Windows", "C:\\Windows\\system32", "C:\\Windows\\Temp", "C:\\x", "dados\\a",
                        "tmp\\sub"};
    const struct {
        const char* path;
        std::string reply;
        std::vector<std::string> tested;
    } cases[] = {
        // A drive root (three characters) gets no second backslash.
        {"C:\\", fileList({{"Windows", true}, {"boot.ini", false}}), {"C:\\Windows", "C:\\boot.ini"}},
        {"C:\\Windows",
         fileList({{"system32", true}, {"win.ini", false}, {"Temp", true}}),
         {"C:\\Windows\\system32", "C:\\Windows\\win.ini", "C:\\Windows\\Temp"}},
        {"C:", fileList({{"x", true}}), {"C:\\x"}},
        {"dados", fileList({{"a", true}}), {"dados\\a"}},
        // Three characters that are no drive root, and a path ending in a separator.
        {"tmp", fileList({{"sub", true}}), {"tmp\\sub"}},
        {"C:\\Windows\\", fileList({{"system32", true}, {"win.ini", false}, {"Temp", true}}),
         {"C:\\Windows\\system32", "C:\\Windows\\win.ini", "C:\\Windows\\Temp"}},
        {"D:/", fileList({{"y", false}}), {"D:/y"}},
    };
    // tested is cleared for each case so that only this listing's directory checks are compared.
    for (const auto& c : cases) {
        host.tested.clear();
        HandlerOutcome o = run(host, "LIST", pathRequest(c.path));
        EXPECT_TRUE(o.result) << c.path;
        EXPECT_EQ(c.reply, o.reply) << c.path;
        EXPECT_EQ(c.tested, host.tested) << c.path;
    }
}

// longPath is one character over kMaxListPathLength and longest is exactly at it; both have
// listings, so only the length check can make the first one fail.
TEST(HostInfoCommand, ListFailures) {
    FakeHost host;
    std::string longPath(kMaxListPathLength + 1, 'a');
    host.dirs[longPath] = {"x"};
    std::string longest(kMaxListPathLength, 'b');
    host.dirs[longest] = {"y"};
    const struct {
        std::string body;
        const char* text;
    } cases[] = {
        {pathRequest("C:\\nada"), "Diretório inválido ou inexistente"},
        {pathRequest(""), "Diretório inválido ou inexistente"},
        // Over-long paths are refused before the system is asked.
        {pathRequest(longPath.c_str()), "Diretório inválido ou inexistente"},
        {pathRequest(std::string(100000, 'c').c_str()), "Diretório inválido ou inexistente"},
        // Bodies that are not a STRING_PARAM.
        {"", "Parâmetros inválidos"},
        {"<INT_PARAM>\r\n <integer name=\"VALUE\">1</integer>\r\n</INT_PARAM>\r\n", "Parâmetros inválidos"},
        {"lixo", "Parâmetros inválidos"},
    };
    for (const auto& c : cases) {
        // Every failing case must leave the reply empty, not half-filled.
        host.listed.clear();
        HandlerOutcome o = run(host, "LIST", c.body);
        EXPECT_FALSE(o.result) << c.body.substr(0, 60);
        EXPECT_EQ(c.text, o.text) << c.body.substr(0, 60);
        EXPECT_EQ("", o.reply);
    }
    // An empty listed record proves that the over-long path is refused before directoryEntries is
    // ever called.
    host.listed.clear();
    run(host, "LIST", pathRequest(longPath.c_str()));
    EXPECT_TRUE(host.listed.empty());
    // The longest accepted path is listed.
    HandlerOutcome o = run(host, "LIST", pathRequest(longest.c_str()));
    EXPECT_TRUE(o.result);
    EXPECT_EQ(fileList({{"y", false}}), o.reply);
    RcString text;
    // A null serializer is rejected with the parameter error, not the directory error.
    EXPECT_FALSE(hostInfoCommand(host, "LIST", nullptr, text));
    EXPECT_STREQ("Parâmetros inválidos", text.c_str());

    // Drives that the system cannot list: a failure, not an empty list.
    host.drivesFail = true;
    HandlerOutcome drives = run(host, "LIST", pathRequest("\\"));
    EXPECT_FALSE(drives.result);
    EXPECT_EQ("Diretório inválido ou inexistente", drives.text);
}

// The three certificates share their fields except subject, flags and, for badTime, the end date.
// Only those whose flags have the lowest bit set (1 and 3) are expected, in store order. The end
// date INT64_MAX comes out as the placeholder "AAAA-MM-DD HH:MM:SS" rather than making the whole
// listing fail.
TEST(HostInfoCommand, CertificatesWithAPrivateKeyOnly) {
    FakeHost host;
    HostCertificate withKey;
    withKey.issuerCommonName = "Corvane CA";
    withKey.subjectCommonName = "vpn.corvane.example";
    withKey.validFrom = 1700000000;
    withKey.validUntil = 1800000000;
    withKey.flags = 1;
    withKey.sha1Hex = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
    HostCertificate withoutKey = withKey;
    withoutKey.subjectCommonName = "sem chave";
    withoutKey.flags = 2;
    HostCertificate badTime = withKey;
    badTime.subjectCommonName = "data ruim";
    badTime.validUntil = INT64_MAX;
    badTime.flags = 3;
    host.certificates = {withoutKey, withKey, badTime};

    CertListParam expected;
    auto* a = expected.certs.add();
    a->issuer = "Corvane CA";
    a->subject = "vpn.corvane.example";
    a->validFrom = localText(1700000000).c_str();
    a->validUntil = localText(1800000000).c_str();
    a->hash = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
    auto* b = expected.certs.add();
    b->issuer = "Corvane CA";
    b->subject = "data ruim";
    b->validFrom = localText(1700000000).c_str();
    b->validUntil = "AAAA-MM-DD HH:MM:SS";
    b->hash = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
    HandlerOutcome o = run(host, "LIST_CERTIFICATES");
    EXPECT_TRUE(o.result);
    EXPECT_EQ(recordText(expected), o.reply);

    // A store that cannot be read fails the command, with "Erro ao abrir certificados" and no
    // reply.
    host.storeFails = true;
    HandlerOutcome failed = run(host, "LIST_CERTIFICATES");
    EXPECT_FALSE(failed.result);
    EXPECT_EQ("Erro ao abrir certificados", failed.text);
    EXPECT_EQ("", failed.reply);
}

// Times that toLocalTime can convert match localText; both int64 extremes give the placeholder.
TEST(HostInfoCommand, CertificateTimeText) {
    EXPECT_EQ(localText(0), certificateTimeText(0).c_str());
    EXPECT_EQ(localText(1765540000), certificateTimeText(1765540000).c_str());
    EXPECT_STREQ("AAAA-MM-DD HH:MM:SS", certificateTimeText(INT64_MAX).c_str());
    EXPECT_STREQ("AAAA-MM-DD HH:MM:SS", certificateTimeText(INT64_MIN).c_str());
}

// The literal holds three NUL-terminated roots plus the array's own terminator; sizeof list - 1
// leaves that extra terminator out, so exactly three roots are split.
TEST(DriveStrings, SplitsRootsWithinTheGivenLength) {
    const char list[] = "C:\\\0D:\\\0Z:\\\0";
    std::vector<RcString> roots;
    splitDriveStrings(list, sizeof list - 1, roots);
    ASSERT_EQ(3u, roots.size());
    EXPECT_STREQ("C:\\", roots[0].c_str());
    EXPECT_STREQ("Z:\\", roots[2].c_str());

    // A last string without its terminator ends at the length; nothing beyond is read.
    char raw[8] = {'C', ':', '\\', '\0', 'D', ':', 'X', 'X'};
    std::vector<RcString> cut;
    splitDriveStrings(raw, 6, cut);
    ASSERT_EQ(2u, cut.size());
    EXPECT_STREQ("D:", cut[1].c_str());

    std::vector<RcString> none;
    splitDriveStrings(raw, 0, none);
    EXPECT_TRUE(none.empty());
}
