// Requests whose framing the server must read right: a body on a file request, a
// Transfer-Encoding it does not read, Content-Length headers that differ, the last request
// of a keep-alive connection, the POST without a length, and HEAD through every handler.
// Then the files a request must never reach: device names, a script's source through its
// short name, and redirects that would lead to another host.
#include <gtest/gtest.h>

#include <string>

#include "HttpsrvWorld.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"

using namespace httptest;

namespace {

// How many times `what` occurs in `text`.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A whole reply with a Content-length (or a closed connection) has arrived.
bool wholeFileReply(const std::string& got) {
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t at = got.find("Content-length: ");
    if (at == std::string::npos || at > end) return true;
    return got.size() >= end + 4 + std::stoul(got.substr(at + 16));
}

class HttpRequests : public ::testing::Test {
protected:
    void SetUp() override {
        world.put("b.txt", "bbbb");
        world.put("source.fcgi", "SECRET SOURCE");
        world.put("evil.example/x", "x");
        world.put("small.txt", "small");
        for (const char* name : {"x.cgi", "x.fcgi", "x.isa"}) world.put(name, "");
        HttpsrvConfig* config = world.newConfig(server);
        HttpWorld::addProbes(*config, 2);
        ASSERT_TRUE(world.start(server, config));
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpRequests, AFileRequestWithABodyIsAnsweredOnceAndClosesUnlessItsBodyIsEmpty) {
    const std::string keepAlive = " HTTP/1.1\r\nConnection: keep-alive\r\n";
    const std::string smuggled = "GET /small.txt HTTP/1.0\r\n\r\n";
    const struct {
        std::string request;
        const char* status;
        const char* connection;
    } cases[] = {
        {"POST /b.txt" + keepAlive + "Content-Length: 27\r\n\r\n" + smuggled, "200", "Close"},
        {"GET /b.txt" + keepAlive + "Content-Length: 27\r\n\r\n" + smuggled, "200", "Close"},
        {"GET /b.txt" + keepAlive + "If-Modified-Since: Tue, 01 Jan 2030 00:00:00 GMT\r\nContent-Length: 27\r\n\r\n" +
             smuggled,
         "304", "Close"},
        {"POST /b.txt" + keepAlive + "Transfer-Encoding: chunked\r\n\r\n1b\r\n" + smuggled + "\r\n0\r\n\r\n", "200",
         "Close"},
        {"POST /b.txt" + keepAlive + "Content-Length: 5\r\nContent-Length: 27\r\n\r\n" + smuggled, "200", "Close"},
        // No body: the connection is kept.
        {"POST /b.txt" + keepAlive + "Content-Length: 0\r\n\r\n", "200", "Keep-Alive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        HttpClient client(world.port);
        ASSERT_TRUE(client.send(c.request));
        const std::string reply = client.readToClose(c.connection == std::string("Close") ? 10000 : 1500);
        EXPECT_EQ(statusOf(reply), std::string("HTTP/1.1 ") + c.status + " Request follows") << reply;
        EXPECT_EQ(count(reply, "Request follows"), 1) << reply;
        EXPECT_NE(reply.find(std::string("Connection: ") + c.connection + "\r\n"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("small"), std::string::npos) << reply;
        EXPECT_EQ(client.closedByServer(), c.connection == std::string("Close")) << reply;
    }
}

TEST_F(HttpRequests, TheLastRequestOfAKeepAliveConnectionIsAnsweredWithClose) {
    for (const char* last : {"/small.txt", "/x.fcgi?hello"}) {
        SCOPED_TRACE(last);
        HttpClient client(world.port);
        for (int i = 1; i < ConnectionHttpsrv::kMaxRequests; ++i) {
            ASSERT_TRUE(client.send("GET /small.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
            const std::string reply = client.readUntil(wholeFileReply);
            ASSERT_NE(reply.find("Connection: Keep-Alive\r\n"), std::string::npos) << "request " << i << ": " << reply;
        }
        ASSERT_TRUE(client.send(std::string("GET ") + last + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        const std::string reply = client.readToClose();
        EXPECT_TRUE(client.closedByServer());
        EXPECT_EQ(count(reply, "Connection: "), 1) << reply;
        EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
        EXPECT_NE(bodyOf(reply).find(last[1] == 's' ? "small" : "hello"), std::string::npos) << reply;
        EXPECT_EQ(bodyOf(reply).size(), 5u) << reply;
    }
}

TEST_F(HttpRequests, AProgramsReplyIsNotGivenUpWhenTheClientEndsItsSendingBehindItsNextRequest) {
    // The file request after the program's is read with it: the end of the client's
    // sending behind it is not a client that left, so the program's reply goes out whole.
    // (Were the program's request the last, the end of the sending would be taken for a
    // client that left, and the program ended.)
    for (const char* program : {"/x.fcgi", "/x.cgi"}) {
        SCOPED_TRACE(program);
        HttpClient client(world.port);
        ASSERT_TRUE(client.send(std::string("GET ") + program +
                                "?method HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /b.txt HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(client.endSending());
        const std::string reply = client.readToClose(20000);
        EXPECT_NE(reply.find("body of method"), std::string::npos) << reply;
        // The FastCGI reply keeps the connection for the file's request after it.
        if (std::string(program) == "/x.fcgi") {
            EXPECT_TRUE(reply.size() >= 4 && reply.substr(reply.size() - 4) == "bbbb") << reply;
        }
    }
}

TEST_F(HttpRequests, AFastCgiRequestWithATransferEncodingIsAnsweredUnchunkedAndCloses) {
    HttpClient client(world.port);
    ASSERT_TRUE(client.send("POST /x.fcgi?hello HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
    const std::string reply = client.readToClose();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(bodyOf(reply), "hello") << reply;
}

TEST_F(HttpRequests, AHandlerRequestWithoutOneClearLengthGetsTheEndedBadLengthReply) {
    const std::string badLength = "HTTP/1.0 500 Post requires CONTENT_LENGTH!\r\nContent-Length: 0\r\n\r\n";
    for (const char* request : {"POST /x.cgi?echo HTTP/1.0\r\n\r\n",
                                "POST /x.cgi?echo HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello12345",
                                "POST /x.fcgi HTTP/1.0\r\nContent-Length: 10\r\nContent-Length: 5\r\n\r\nhello12345",
                                "POST /x.isa?read HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 10\r\n\r\nhello12345",
                                // Past what an extension's 32-bit length can say.
                                "POST /x.isa?read HTTP/1.0\r\nContent-Length: 4294967296\r\n\r\nhello12345"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(roundTrip(world.port, request), badLength);
    }
}

TEST_F(HttpRequests, AHeadRequestRunsEveryHandlerAsAHeadAndGetsNoBody) {
    for (const char* target : {"/x.cgi?method", "/x.fcgi?method", "/x.isa?method"}) {
        SCOPED_TRACE(target);
        const std::string reply = roundTrip(world.port, std::string("HEAD ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_NE(reply.find("X-Method: HEAD\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\r\n\r\n"), std::string::npos) << reply;
        EXPECT_EQ(bodyOf(reply), "") << reply;
        // A GET still gets the body.
        const std::string get = roundTrip(world.port, std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_NE(get.find("X-Method: GET\r\n"), std::string::npos) << get;
        EXPECT_EQ(bodyOf(get), "body of method") << get;
    }
}

TEST_F(HttpRequests, DeviceNamesAreNotFound) {
    for (const char* path : {"/con", "/nul", "/aux.txt", "/com1", "/lpt1.txt", "/CON.html", "/b.txt/../nul",
                             "/prn", "/conin$", "/CONOUT$", "/clock$", "/nul%20.txt", "/com%B9", "/x.cgi/../lpt3"}) {
        SCOPED_TRACE(path);
        const std::string reply = roundTrip(world.port, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(statusOf(reply), "HTTP/1.0 404 Request follows") << reply;
    }
    EXPECT_TRUE(world.waitForLog("404 GET /con HTTP/1.0"));
}

TEST_F(HttpRequests, AScriptIsNeverServedThroughItsShortName) {
    char shortPath[MAX_PATH];
    const std::string longPath = world.docroot() + "\\source.fcgi";
    const DWORD n = ::GetShortPathNameA(longPath.c_str(), shortPath, sizeof shortPath);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof shortPath);
    const std::string shortName = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
    ASSERT_NE(shortName, "source.fcgi") << "the system made no short name";
    const std::string reply = roundTrip(world.port, "GET /" + shortName + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 404 Request follows") << shortName << ": " << reply;
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
    // Asked by its long name, in any case, it runs.
    const std::string run = roundTrip(world.port, "GET /source.FCGI?hello HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(run), "hello") << run;
}

namespace {

// Sets a file's or folder's creation and write times to a day long past.
bool setOldTimes(const std::string& path) {
    HANDLE h = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME day{};
    day.wYear = 2020;
    day.wMonth = 6;
    day.wDay = 1;
    FILETIME t;
    const bool ok = ::SystemTimeToFileTime(&day, &t) && ::SetFileTime(h, &t, nullptr, &t);
    ::CloseHandle(h);
    return ok;
}

// The short name the system gave the file at `path` (empty when it gave it none).
std::string shortNameOf(const std::string& path) {
    char shortPath[MAX_PATH];
    const DWORD n = ::GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
    if (n == 0 || n >= sizeof shortPath) return std::string();
    const std::string whole(shortPath);
    return whole.substr(whole.rfind('\\') + 1);
}

// The plain file is served, twice, so that its lookup is kept.
::testing::AssertionResult servedPlainTwice(int port, const std::string& request) {
    for (int i = 0; i < 2; ++i) {
        const std::string plain = roundTrip(port, request);
        if (statusOf(plain) != "HTTP/1.0 200 Request follows" || bodyOf(plain) != "PLAIN FILE")
            return ::testing::AssertionFailure() << "request " << i << ": " << plain;
    }
    return ::testing::AssertionSuccess();
}

// The request now reaches the script through its short name: refused, nothing of it sent.
void expectRefusedWithoutTheSource(int port, const std::string& request, const std::string& shortName) {
    const std::string reply = roundTrip(port, request);
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 404 Request follows") << shortName << ": " << reply;
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
}

}  // namespace

TEST_F(HttpRequests, AFileAskedForAgainIsLookedUpAfreshWhenItsFolderChanged) {
    // A file whose own name has the form the system gives a script as its short name is
    // served; then it goes and the script comes: the same request now reaches the script
    // through its short name and must be refused, not answered from the earlier lookup.
    world.put("swap/source.fcgi", "");
    const std::string folder = world.docroot() + "\\swap";
    const std::string shortName = shortNameOf(folder + "\\source.fcgi");
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, "source.fcgi") << "the system made no short name";
    ASSERT_TRUE(::DeleteFileA((folder + "\\source.fcgi").c_str()));
    world.put("swap/" + shortName, "PLAIN FILE");
    // Times long past: the lookup is kept.
    ASSERT_TRUE(setOldTimes(folder + "\\" + shortName));
    ASSERT_TRUE(setOldTimes(folder));
    const std::string request = "GET /swap/" + shortName + " HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(servedPlainTwice(world.port, request));
    ASSERT_TRUE(::DeleteFileA((folder + "\\" + shortName).c_str()));
    world.put("swap/source.fcgi", "SECRET SOURCE");
    expectRefusedWithoutTheSource(world.port, request, shortName);
}

TEST_F(HttpRequests, AFileAskedForAgainIsLookedUpAfreshWhenAFolderAboveItsFolderWasSwapped) {
    // "site\\sub" lists a plain file under a name of the form the system gives the script in
    // "next\\sub" as its short name; both files and both "sub" folders have the same size and
    // times. Once "next" takes the place of "site", the same request reaches the script
    // through its short name and must be refused, not answered from the earlier lookup.
    world.put("next/sub/source.fcgi", "SECRET SRC");
    const std::string shortName = shortNameOf(world.docroot() + "\\next\\sub\\source.fcgi");
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, "source.fcgi") << "the system made no short name";
    world.put("site/sub/" + shortName, "PLAIN FILE");
    const std::string root = world.docroot();
    for (const std::string& path : {root + "\\site\\sub\\" + shortName, root + "\\next\\sub\\source.fcgi",
                                    root + "\\site\\sub", root + "\\next\\sub", root + "\\site", root + "\\next", root,
                                    world.dir.path()})
        ASSERT_TRUE(setOldTimes(path)) << path;
    ::Sleep(2100);   // every stamp on the path settled: the lookup is kept
    const std::string request = "GET /site/sub/" + shortName + " HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(servedPlainTwice(world.port, request));
    ASSERT_TRUE(::MoveFileA((root + "\\site").c_str(), (root + "\\old").c_str()));
    ASSERT_TRUE(::MoveFileA((root + "\\next").c_str(), (root + "\\site").c_str()));
    expectRefusedWithoutTheSource(world.port, request, shortName);
}

TEST_F(HttpRequests, AFileReplacedUnderTheSameTimesIsLookedUpAfresh) {
    // A plain file under a name of the form the system gives a script as its short name is
    // served (twice, the times of everything on its path long settled); then the script
    // takes its place with the same size, and the file's and the folder's times are set
    // back to what they were. The same request now reaches the script through its short
    // name and must be refused, not answered from the earlier lookup.
    world.put("forge/source.fcgi", "SECRET SRC");
    const std::string folder = world.docroot() + "\\forge";
    const std::string shortName = shortNameOf(folder + "\\source.fcgi");
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, "source.fcgi") << "the system made no short name";
    ASSERT_TRUE(::DeleteFileA((folder + "\\source.fcgi").c_str()));
    world.put("forge/" + shortName, "PLAIN FILE");
    for (const std::string& path : {folder + "\\" + shortName, folder, world.docroot(), world.dir.path()})
        ASSERT_TRUE(setOldTimes(path)) << path;
    ::Sleep(2100);   // every stamp on the path settled: the lookup is kept
    const std::string request = "GET /forge/" + shortName + " HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(servedPlainTwice(world.port, request));
    ASSERT_TRUE(::DeleteFileA((folder + "\\" + shortName).c_str()));
    world.put("forge/source.fcgi", "SECRET SRC");
    for (const std::string& path : {folder + "\\source.fcgi", folder}) ASSERT_TRUE(setOldTimes(path)) << path;
    expectRefusedWithoutTheSource(world.port, request, shortName);
}

TEST_F(HttpRequests, RedirectsStayOnThisServer) {
    const struct {
        const char* target;
        const char* location;
    } cases[] = {
        {"//evil.example/x/", "/evil.example/x"},
        {"/\\evil.example/x/", "/evil.example/x"},
        {"//evil.example", "/evil.example/"},
        {"/\\/evil.example?q", "/evil.example/"},
        {"//evil%2eexample/x/", "/evil%2eexample/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply = roundTrip(world.port, std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply, std::string("HTTP/1.0 302 Found\r\nLocation: ") + c.location + "\r\n\r\n");
    }
}

TEST(HttpsrvIdentity, TheObjectIdentifierIsTheHttpServersArcUnderTheProductsServices) {
    TestHttpServer server;
    EXPECT_STREQ(server.snmpOid(), "1.3.6.1.4.1.32473.1.1");
}

}  // namespace
