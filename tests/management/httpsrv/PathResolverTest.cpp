#include "management/httpsrv/PathResolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Paths as the server would see them on disk.
class FakeFiles : public FileSystemView {
public:
    Kind kind(const std::string& path) override {
        asked += path + "|";
        auto it = entries.find(path);
        return it == entries.end() ? kMissing : it->second;
    }
    bool longPath(const std::string& path, std::string& out) override {
        auto it = longNames.find(path);
        out = it == longNames.end() ? path : it->second;
        return true;
    }
    std::map<std::string, Kind> entries;
    std::map<std::string, std::string> longNames;   // short forms and what they stand for
    std::string asked;
};

class PathResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.entries = {
            {"C:\\www", FileSystemView::kDirectory},
            {"C:\\www\\index.html", FileSystemView::kFile},
            {"C:\\www\\index_br.html", FileSystemView::kFile},
            {"C:\\www\\a", FileSystemView::kDirectory},
            {"C:\\www\\a\\b.txt", FileSystemView::kFile},
            {"C:\\www\\b.txt", FileSystemView::kFile},
            {"C:\\www\\docs", FileSystemView::kDirectory},
            {"C:\\www\\file.txt", FileSystemView::kFile},
            {"C:\\www\\A+B", FileSystemView::kFile},
            {"C:\\www\\.hidden", FileSystemView::kFile},
            {"D:\\alias", FileSystemView::kDirectory},
            {"D:\\alias\\x.htm", FileSystemView::kFile},
            {"D:\\quiet", FileSystemView::kDirectory},
            {"D:\\quiet\\q.htm", FileSystemView::kFile},
            {"D:\\app\\run.php", FileSystemView::kFile},
        };
        addAlias("al", "D:\\alias", true);
        addAlias("q", "D:\\quiet", false);
        addAlias("app", "D:\\app\\run.php", true);
    }
    void addAlias(const char* name, const char* dir, bool logAdm) {
        HttpAlias* a = aliases.add();
        a->alias = name;
        a->directory = dir;
        a->enableLogAdm = logAdm;
    }
    PathResolution resolve(const std::string& path) { return resolvePath(path, "C:\\www", aliases, files); }

    FakeFiles files;
    ParamList<HttpAlias> aliases;
};

}  // namespace

TEST_F(PathResolverTest, OutcomesAndTranslatedPaths) {
    const struct {
        const char* path;
        PathOutcome outcome;
        const char* translated;
        const char* location;
    } cases[] = {
        {"", kServeFile, "C:\\www\\index_br.html", ""},          // index_br.html before index.html
        {"b.txt", kServeFile, "C:\\www\\b.txt", ""},
        {"a/../b.txt", kServeFile, "C:\\www\\a\\b.txt", ""},     // dots dropped, not followed
        {"a/./b.txt", kServeFile, "C:\\www\\a\\b.txt", ""},
        {"a\\b.txt", kServeFile, "C:\\www\\a\\b.txt", ""},
        {"a//b.txt", kServeFile, "C:\\www\\a\\b.txt", ""},
        {"%41%2bB", kServeFile, "C:\\www\\A+B", ""},              // %41 is A, %2b is +
        {"A+B", kServeFile, "C:\\www\\A+B", ""},                  // a plus stays a plus
        {".hidden", kServeFile, "C:\\www\\.hidden", ""},          // leading dots are kept
        {"docs", kRedirect, "C:\\www\\docs", "docs/"},
        {"docs?x=1", kRedirect, "C:\\www\\docs", "docs/"},        // the query is dropped
        {"file.txt/", kRedirect, "C:\\www\\file.txt", "file.txt"},
        {"file.txt/?x", kRedirect, "C:\\www\\file.txt", "file.txt"},
        {"file.txt/.", kRedirect, "C:\\www\\file.txt", "file.txt"},
        {"docs/", kListDirectory, "C:\\www\\docs", ""},
        {"a/", kListDirectory, "C:\\www\\a", ""},
        {"a/..", kListDirectory, "C:\\www\\a", ""},
        {"missing.htm", kNotFound, "C:\\www\\missing.htm", ""},
        {"al/x.htm", kServeFile, "D:\\alias\\x.htm", ""},
        {"al/", kListDirectory, "D:\\alias", ""},
        {"al", kRedirect, "D:\\alias", "al/"},
        {"q/q.htm", kServeFileQuietly, "D:\\quiet\\q.htm", ""},
        {"app", kServeFile, "D:\\app\\run.php", ""},
        {"app/", kNotFound, "D:\\app\\run.php", ""},              // the alias is no directory
        {"app/more.x", kNotFound, "D:\\app\\run.php\\more.x", ""},
        {"alx/x.htm", kNotFound, "C:\\www\\alx\\x.htm", ""},      // aliases match whole segments
    };
    for (const auto& c : cases) {
        PathResolution r = resolve(c.path);
        EXPECT_EQ(c.outcome, r.outcome) << c.path;
        EXPECT_EQ(c.translated, r.translated) << c.path;
        EXPECT_EQ(c.location, r.location) << c.path;
        EXPECT_FALSE(r.refused) << c.path;
    }
}

TEST_F(PathResolverTest, QueryIsSplitOff) {
    PathResolution r = resolve("b.txt?a=1?b=2");
    EXPECT_EQ("a=1?b=2", r.query);
    EXPECT_EQ("C:\\www\\b.txt", r.translated);
}

TEST_F(PathResolverTest, EncodedTraversalStaysInside) {
    // Decoded first, then split at both separators and the dot segments dropped.
    const char* cases[] = {"..%5c..%5cwindows%5cwin.ini", "%2e%2e/%2e%2e/b.txt", "%2e%2e%2fb.txt",
                           "a/%2e%2e/%2e%2e/b.txt", "..\\..\\b.txt", "%252e%252e/b.txt"};
    for (const char* path : cases) {
        PathResolution r = resolve(path);
        EXPECT_EQ(0u, r.translated.rfind("C:\\www\\", 0)) << path << " -> " << r.translated;
        EXPECT_EQ(std::string::npos, r.translated.find("..")) << path;
    }
    EXPECT_EQ("C:\\www\\b.txt", resolve("%2e%2e/%2e%2e/b.txt").translated);
    EXPECT_EQ(kServeFile, resolve("%2e%2e/%2e%2e/b.txt").outcome);
    EXPECT_EQ("C:\\www\\%2e%2e\\b.txt", resolve("%252e%252e/b.txt").translated);   // decoded once only
}

TEST_F(PathResolverTest, RefusedPathsAreNotFoundWithoutAskingTheDisk) {
    const std::string tooLong(300, 'x');
    const std::string cases[] = {
        std::string("b.txt\0", 6), "b.txt%00", "b.txt%00.htm", "C:/Windows/win.ini", "b.txt::$DATA",
        "b.txt%3a%3a$DATA", "b.txt.", "b.txt%2e", "b.txt%20", "b.txt ", "a./b.txt", tooLong,
        std::string(120, 'y') + "/" + std::string(140, 'z'),
    };
    for (const std::string& path : cases) {
        files.asked.clear();
        PathResolution r = resolve(path);
        EXPECT_EQ(kNotFound, r.outcome) << path;
        EXPECT_TRUE(r.refused) << path;
        EXPECT_EQ("", files.asked) << path;
    }
}

TEST_F(PathResolverTest, IndexNamesInOrder) {
    files.entries.erase("C:\\www\\index_br.html");
    files.entries.erase("C:\\www\\index.html");
    files.asked.clear();
    PathResolution r = resolve("");
    EXPECT_EQ(kListDirectory, r.outcome);
    EXPECT_EQ("C:\\www|C:\\www\\index_br.html|C:\\www\\index.html|C:\\www\\index.phtml|C:\\www\\index.htm|"
              "C:\\www\\index.php|C:\\www\\default.html|C:\\www\\default.htm|",
              files.asked);
    files.entries["C:\\www\\default.htm"] = FileSystemView::kFile;
    files.entries["C:\\www\\index.php"] = FileSystemView::kFile;
    EXPECT_EQ("C:\\www\\index.php", resolve("").translated);
}

TEST_F(PathResolverTest, AMissingDocumentRootIsNotFound) {
    ParamList<HttpAlias> none;
    PathResolution r = resolvePath("", "C:\\nowhere", none, files);
    EXPECT_EQ(kNotFound, r.outcome);
    r = resolvePath("sub/", "C:\\nowhere", none, files);
    EXPECT_EQ(kRedirect, r.outcome);   // something followed the root: the Part's redirect
    EXPECT_EQ("sub", r.location);
}

TEST(PathExtension, FromTheLastDot) {
    EXPECT_EQ(".php", extensionOf("C:\\w\\a.b\\x.php"));
    EXPECT_EQ(".b\\x", extensionOf("C:\\w\\a.b\\x"));
    EXPECT_EQ("", extensionOf("C:\\w\\x"));
}

TEST_F(PathResolverTest, DeviceNamesAreNotFoundWithoutAskingTheDisk) {
    const char* devices[] = {"con", "nul", "aux.txt", "com1", "lpt1.txt", "CON.html", "docs/nul", "prn", "conin$",
                             "CONOUT$", "clock$", "Com9", "lpt0", "nul .txt", "con.a.b", "com%B9", "LPT%B2.x",
                             "com%C2%B3", "al/aux", "a/PrN.htm/x"};
    for (const char* path : devices) {
        files.asked.clear();
        PathResolution r = resolve(path);
        EXPECT_EQ(kNotFound, r.outcome) << path;
        EXPECT_TRUE(r.refused) << path;
        EXPECT_EQ("", files.asked) << path;
    }
    for (const char* name : {"console.txt", "com10", "comx", "lpt", "nul_", "xcon", "com%C2%B4", "clock", "conin"}) {
        files.entries[std::string("C:\\www\\") + name] = FileSystemView::kFile;
        PathResolution r = resolve(name);
        EXPECT_FALSE(r.refused) << name;
    }
}

TEST_F(PathResolverTest, AShortNameThatChangesTheExtensionIsRefusedAndTheLongNameChoosesTheHandler) {
    files.entries["C:\\www\\SOUR~I1B.FCG"] = FileSystemView::kFile;
    files.entries["C:\\www\\SOURCE~1.FCG"] = FileSystemView::kFile;
    files.entries["C:\\www\\LONGFI~1.TXT"] = FileSystemView::kFile;
    files.entries["C:\\www\\source.FCGI"] = FileSystemView::kFile;
    files.entries["C:\\www\\NOEXT~1"] = FileSystemView::kFile;
    files.longNames = {
        {"C:\\www\\SOUR~I1B.FCG", "C:\\www\\source.fcgi"},
        {"C:\\www\\SOURCE~1.FCG", "C:\\www\\source.fcgi"},
        {"C:\\www\\LONGFI~1.TXT", "C:\\www\\longfilename.txt"},
        {"C:\\www\\source.FCGI", "C:\\www\\source.fcgi"},
        {"C:\\www\\NOEXT~1", "C:\\www\\no.ext.at.all.php"},
    };
    const struct {
        const char* path;
        bool refused;
        const char* longPath;
    } cases[] = {
        {"SOUR~I1B.FCG", true, ""},
        {"SOURCE~1.FCG", true, ""},
        {"NOEXT~1", true, ""},
        {"LONGFI~1.TXT", false, "C:\\www\\longfilename.txt"},
        {"source.FCGI", false, "C:\\www\\source.fcgi"},   // only the case differs
        {"b.txt", false, "C:\\www\\b.txt"},
        {"", false, "C:\\www\\index_br.html"},
    };
    for (const auto& c : cases) {
        PathResolution r = resolve(c.path);
        EXPECT_EQ(c.refused, r.refused) << c.path;
        EXPECT_EQ(c.refused ? kNotFound : kServeFile, r.outcome) << c.path;
        EXPECT_EQ(c.longPath, r.longPath) << c.path;
    }
}

TEST_F(PathResolverTest, ARedirectStaysOnThisServerAndKeepsTheRequestEncoded) {
    files.entries["C:\\www\\evil.example"] = FileSystemView::kDirectory;
    files.entries["C:\\www\\evil.example\\x"] = FileSystemView::kFile;
    const struct {
        const char* path;   // as the request line gives it, its first "/" dropped
        const char* location;
    } cases[] = {
        {"/evil.example/x/", "evil.example/x"},
        {"\\evil.example/x/", "evil.example/x"},
        {"/\\//evil.example/x/", "evil.example/x"},
        {"//docs", "docs/"},
        {"\\docs", "docs/"},
        {"%2fdocs", "%2fdocs/"},
        {"d%6fcs", "d%6fcs/"},
        {"/evil.example", "evil.example/"},
    };
    for (const auto& c : cases) {
        PathResolution r = resolve(c.path);
        EXPECT_EQ(kRedirect, r.outcome) << c.path;
        EXPECT_EQ(c.location, r.location) << c.path;
    }
}
