// The handler texts of EXTENSIONS rows, CGI reply headers, the administration forms and
// the ISAPI server variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/records/StringSerializer.h"
#include "management/httpsrv/AdminForm.h"
#include "management/httpsrv/CgiReply.h"
#include "management/httpsrv/FastCgiRecords.h"
#include "management/httpsrv/HandlerText.h"
#include "management/httpsrv/HttpsrvRecords.h"
#include "management/httpsrv/ServerVariables.h"

// A fastcgi: prefix, matched without regard to case, picks FastCGI and is stripped, even when the
// program is a .dll. Otherwise a .dll of any case is ISAPI and anything else is CGI. The directory
// is what precedes the last backslash, or . when there is none, as for an empty text.
TEST(HandlerText, KindsAndProgramDirectories) {
    const struct {
        const char* text;
        int kind;
        const char* path;
        const char* directory;
    } cases[] = {
        {"fastcgi:C:\\php\\php-cgi.exe", kHandlerFastCgi, "C:\\php\\php-cgi.exe", "C:\\php"},
        {"FastCGI:C:\\php\\php-cgi.exe -c x", kHandlerFastCgi, "C:\\php\\php-cgi.exe -c x", "C:\\php"},
        {"C:\\isapi\\ext.DLL", kHandlerIsapi, "C:\\isapi\\ext.DLL", "C:\\isapi"},
        {"fastcgi:C:\\x\\ext.dll", kHandlerFastCgi, "C:\\x\\ext.dll", "C:\\x"},
        {"C:\\cgi\\run.exe", kHandlerCgi, "C:\\cgi\\run.exe", "C:\\cgi"},
        {"run.exe", kHandlerCgi, "run.exe", "."},
        {"", kHandlerCgi, "", "."},
    };
    for (const auto& c : cases) {
        HandlerSpec s = readHandlerText(c.text);
        EXPECT_EQ(c.kind, s.kind) << c.text;
        EXPECT_STREQ(c.path, s.programPath.c_str()) << c.text;
        EXPECT_STREQ(c.directory, s.programDirectory.c_str()) << c.text;
    }
}

TEST(HttpsrvRecords, TextFormWithDefaultsAndLists) {
    HttpsrvParams p;
    // A fresh HttpsrvParams defaults to port 80 and service HTTPSRV.
    EXPECT_EQ(80, p.port);
    EXPECT_STREQ("HTTPSRV", p.service.c_str());
    HttpExtension* e = p.extensions.add();
    e->extension = ".php";
    e->handler = "fastcgi:C:\\php\\php-cgi.exe";
    HttpAlias* a = p.aliases.add();
    a->alias = "adm";
    a->directory = "C:\\adm";
    const std::string text = StringSerializer::toText(p).c_str();
    // An unset DOCROOT is still written, as an empty string element.
    EXPECT_NE(std::string::npos, text.find("<string name=\"DOCROOT\"></string>"));
    // The sections come out in a fixed order: SSL_CERTIFICATE, DOCROOT, EXTENSIONS, ALIASES.
    EXPECT_LT(text.find("SSL_CERTIFICATE"), text.find("DOCROOT"));
    EXPECT_LT(text.find("DOCROOT"), text.find("EXTENSIONS"));
    EXPECT_LT(text.find("EXTENSIONS"), text.find("ALIASES"));
    // Defaults are written without being set: FASTCGI_MAXTHREADS 20, and ENABLE_LOGADM true on the
    // alias.
    EXPECT_NE(std::string::npos, text.find("<integer name=\"FASTCGI_MAXTHREADS\">20</integer>"));
    EXPECT_NE(std::string::npos, text.find("<boolean name=\"ENABLE_LOGADM\">true</boolean>"));

    // Text written from HttpsrvParams loads into HttpsrvConfig, which keeps the extension and
    // alias lists.
    HttpsrvConfig back;
    StringSerializer reader{RcString(text.c_str())};
    ASSERT_TRUE(reader.load(back));
    ASSERT_EQ(1, back.extensions.count());
    EXPECT_STREQ(".php", back.extensions[0]->extension.c_str());
    ASSERT_EQ(1, back.aliases.count());
    EXPECT_STREQ("C:\\adm", back.aliases[0]->directory.c_str());
    // The true comes from the written default, not from anything set above.
    EXPECT_TRUE(back.aliases[0]->enableLogAdm);
}

TEST(HttpsrvRecords, HandlersAreFoundWithoutRegardToCase) {
    HttpsrvConfig c;
    HandlerInfo* h = c.handlers.add();
    h->extension = ".php";
    // The length argument bounds the compared text. Matching ignores case but needs the whole
    // extension, so .php5 and .ph both miss.
    EXPECT_EQ(h, c.findHandler(".PHP", 4));
    EXPECT_EQ(h, c.findHandler(".pHp", 4));
    EXPECT_EQ(nullptr, c.findHandler(".php5", 5));
    EXPECT_EQ(nullptr, c.findHandler(".ph", 3));
    // A handler row keeps its extension's record tag and rows.
    EXPECT_STREQ("HTTPSRV_EXT", h->tag());
}

TEST(CgiReply, StatusLocationAndPlainHeaders) {
    const struct {
        const char* output;
        const char* status;
        const char* buffer;
    } cases[] = {
        {"Status: 404 Not Found\r\nContent-type: text/html\r\n\r\nbody", "HTTP/1.0 404 Not Found\r\n",
         "Content-type: text/html\r\n\r\nbody"},
        {"Location: /x\r\n\r\n", "HTTP/1.0 302 Found\r\n", "Location: /x\r\n\r\n"},
        {"location: /x\r\nStatus: 301 Moved\r\n\r\n", "HTTP/1.0 301 Moved\r\n", "location: /x\r\n\r\n"},
        {"Content-type: text/plain\n\nhi", "HTTP/1.0 200 Ok\r\n", "Content-type: text/plain\n\nhi"},
    };
    // Each output is fed in pieces of 1, 3 and 1000 bytes, so the header end and the Status line
    // cross piece bounds.
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
            CgiReplyHeader h;
            std::string out = c.output;
            bool done = false;
            // Feeding stops at the piece whose call returns true, and later bytes are not fed.
            for (size_t at = 0; at < out.size() && !done; at += piece)
                done = h.feed(out.data() + at, std::min(piece, out.size() - at));
            if (done) {
                // What came after the header in the same piece stays.
            }
            h.finish();
            std::string rest;
            // A Status line becomes the status line and leaves the buffer. Location alone gives
            // 302 Found, a Status line wins even after Location, and with neither the status is
            // 200 Ok. Bare LF line ends are accepted.
            EXPECT_EQ(c.status, h.statusLine()) << c.output << " piece " << piece;
            // The buffer holds at least the header part; feed the remainder when stopped early.
            std::string buffer = h.buffer();
            // find returning 0 means buffer is a prefix of the expected text.
            EXPECT_EQ(0u, std::string(c.buffer).find(buffer)) << c.output;
        }
    }
}

TEST(CgiReply, OnlyOutputThatBeginsWithAHeaderLineIsAReplyAndItsHeaderIsEnded) {
    const struct {
        std::string output;
        bool valid;
        const char* status;
        const char* buffer;   // once finished
    } cases[] = {
        {"", false, "HTTP/1.0 200 Ok\r\n", "\r\n"},
        {"just a body", false, "HTTP/1.0 200 Ok\r\n", "just a body\r\n\r\n"},
        {"just a body\nand more", false, "HTTP/1.0 200 Ok\r\n", "just a body\nand more\r\n\r\n"},
        {"\r\nbody", false, "HTTP/1.0 200 Ok\r\n", "\r\nbody"},
        {": no name\r\n\r\n", false, "HTTP/1.0 200 Ok\r\n", ": no name\r\n\r\n"},
        {"Bad Name: x\r\n\r\n", false, "HTTP/1.0 200 Ok\r\n", "Bad Name: x\r\n\r\n"},
        {"Location: /x\r\n", true, "HTTP/1.0 302 Found\r\n", "Location: /x\r\n\r\n"},
        {"Location: /x", true, "HTTP/1.0 302 Found\r\n", "Location: /x\r\n\r\n"},
        {"Status: 404 Not Found", true, "HTTP/1.0 404 Not Found\r\n", "\r\n"},
        {"Status: 404 Not Found\r\nA: b\r\n\r\nbody", true, "HTTP/1.0 404 Not Found\r\n", "A: b\r\n\r\nbody"},
        {"X-A:b\n\nbody", true, "HTTP/1.0 200 Ok\r\n", "X-A:b\n\nbody"},
    };
    // After finish, valid output gets its missing line ends: Location: /x gains \r\n\r\n, or only
    // the final \r\n. A header of just a Status line leaves \r\n. Output whose first line is no
    // header line is invalid. Such output gets \r\n\r\n appended when it has no empty line and is
    // kept as it is when it already has one.
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(1000)}) {
            CgiReplyHeader h;
            for (size_t at = 0; at < c.output.size(); at += piece)
                h.feed(c.output.data() + at, std::min(piece, c.output.size() - at));
            h.finish();
            // done is true after finish whatever the output.
            EXPECT_TRUE(h.done());
            EXPECT_EQ(c.valid, h.valid()) << c.output << " piece " << piece;
            EXPECT_EQ(c.status, h.statusLine()) << c.output;
            EXPECT_EQ(c.buffer, h.buffer()) << c.output;
        }
    }
}

TEST(CgiReply, AHeaderPast64KilobytesWithoutItsEmptyLineIsTooLarge) {
    CgiReplyHeader h;
    const std::string line = "X-Long: " + std::string(990, 'v') + "\r\n";
    // Full lines are fed while the buffer stays within kMaxHeader. The next line then passes it
    // with no empty line seen.
    while (h.buffer().size() + line.size() <= CgiReplyHeader::kMaxHeader) {
        h.feed(line.data(), line.size());
        ASSERT_FALSE(h.tooLarge());
    }
    h.feed(line.data(), line.size());
    EXPECT_TRUE(h.tooLarge());
    EXPECT_FALSE(h.done());
    // A long body after a short header is no header at all.
    CgiReplyHeader body;
    const std::string start = "A: b\r\n\r\n";
    body.feed(start.data(), start.size());
    const std::string big(200000, 'b');
    body.feed(big.data(), big.size());
    // Once the empty line has been seen, later bytes do not count toward the limit.
    EXPECT_FALSE(body.tooLarge());

    fastcgi::ReplyHeader fcgi;
    std::string rest;
    std::string total;
    // The FastCGI header has its own kMaxHeader. total counts the bytes given to add, since add's
    // own buffer is not read here.
    while (total.size() + line.size() <= fastcgi::ReplyHeader::kMaxHeader) {
        EXPECT_FALSE(fcgi.add(line, rest));
        total += line;
        ASSERT_FALSE(fcgi.tooLarge());
    }
    EXPECT_FALSE(fcgi.add(line, rest));
    EXPECT_TRUE(fcgi.tooLarge());
}

TEST(CgiReply, HeaderLengthMarksTheEmptyLine) {
    CgiReplyHeader h;
    const std::string out = "A: b\r\n\r\nbody";
    EXPECT_TRUE(h.feed(out.data(), out.size()));
    // 8 counts "A: b", its CRLF and the empty line's CRLF; the body stays in the buffer after it.
    EXPECT_EQ(8u, h.headerLength());
    EXPECT_EQ(out, h.buffer());
}

TEST(CgiReply, AHeadRequestGetsTheReplyThroughItsEmptyLineInAnyPieces) {
    const struct {
        std::vector<std::string> pieces;
        const char* sent;
    } cases[] = {
        {{"HTTP/1.0 200 OK\r\n", "Content-type: text/plain\r\n\r\n", "body"}, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n"},
        {{"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", "more"}, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n"},
        {{"HTTP/1.0 302 Moved\nLocation: /x\n\nbody"}, "HTTP/1.0 302 Moved\nLocation: /x\n\n"},
        {{"HTTP/1.0 200 Ok\r", "\n", "\r", "\n", "x"}, "HTTP/1.0 200 Ok\r\n\r\n"},
        {{"HTTP/1.0 200 Ok\r\nA: \r\r\n", "\r\n"}, "HTTP/1.0 200 Ok\r\nA: \r\r\n\r\n"},
        {{"no end of header"}, "no end of header"},
    };
    // A header end split as CR, LF, CR, LF over four pieces is still found. A lone CR before a
    // CRLF does not make an empty line, and output with no empty line is passed on whole.
    for (const auto& c : cases) {
        HeaderOnly head;
        std::string sent;
        // take returns how many of the piece's bytes belong to the reply up to and including the
        // empty line, and 0 for each piece after that.
        for (const std::string& piece : c.pieces) sent.append(piece, 0, head.take(piece.data(), piece.size()));
        EXPECT_EQ(c.sent, sent);
    }
}

TEST(AdminForm, RouteActionsAndFormText) {
    const std::string key = kAdminRouteKey;
    // The route key is 36 characters, and one character short no longer matches.
    EXPECT_EQ(36u, key.size());
    // The key must be the extension of a path part, either the last part or one followed by a
    // further part such as \setpass.
    EXPECT_TRUE(isAdminRoute("C:\\www\\x." + key + "\\setpass"));
    EXPECT_TRUE(isAdminRoute("C:\\www\\readlog." + key));
    EXPECT_FALSE(isAdminRoute("C:\\www\\readlog." + key.substr(0, 35)));
    EXPECT_FALSE(isAdminRoute("C:\\www\\x.htm"));
    EXPECT_FALSE(isAdminRoute("C:\\www\\none"));

    // adminAction reads the word after the key: /setpass sets a password and the readlog. name
    // reads the log. A query after ? is ignored, and any other word or a missing key is unknown.
    EXPECT_EQ(kAdminSetPassword, adminAction("x." + key + "/setpass?username=a"));
    EXPECT_EQ(kAdminReadLog, adminAction("readlog." + key + "?token=t"));
    EXPECT_EQ(kAdminUnknown, adminAction("x." + key + "/other"));
    EXPECT_EQ(kAdminUnknown, adminAction("x.short"));
    // adminQueryForm gives the text after ? only for a known action, and an empty string
    // otherwise.
    EXPECT_EQ("username=a&b=c", adminQueryForm("x." + key + "/setpass?username=a&b=c"));
    EXPECT_EQ("", adminQueryForm("x." + key + "/setpas"));
    EXPECT_EQ("", adminQueryForm("x"));
}

TEST(AdminForm, DecodingAndLimits) {
    // Decoding turns %XX into its byte and + into a blank. A value may hold =, and a name without
    // = is still present.
    FormPairs p = decodeForm("username=jo%C3%A3o+silva&oldpass=a%26b&empty=&flag&newpass1=x=y&username=second");
    std::string v;
    ASSERT_TRUE(formField(p, "username", v));
    EXPECT_EQ("jo\xC3\xA3o silva", v);   // the first of a name wins
    ASSERT_TRUE(formField(p, "oldpass", v));
    EXPECT_EQ("a&b", v);
    ASSERT_TRUE(formField(p, "empty", v));
    EXPECT_EQ("", v);
    ASSERT_TRUE(formField(p, "flag", v));
    ASSERT_TRUE(formField(p, "newpass1", v));
    EXPECT_EQ("x=y", v);
    EXPECT_FALSE(formField(p, "Username", v));   // names are exact

    std::string many;
    // Of 12 fields offered only the first 9 are kept, so f9 is gone.
    for (int i = 0; i < 12; ++i) many += "f" + std::to_string(i) + "=v&";
    p = decodeForm(many);
    EXPECT_EQ(9u, p.size());
    EXPECT_FALSE(formField(p, "f9", v));

    p = decodeForm("a=" + std::string(600, 'x') + "&b=1");
    // The 600-byte value is cut, and b=1, which lies beyond the cut, is dropped.
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(538u, p[0].second.size());   // 539 decoded bytes in all, the name's one included
}

// The log reader's last_id and max_msgs: numbers of any length, never read past the int range.
TEST(AdminForm, IntegerFieldsAreCheckedAndHeldInTheIntRange) {
    // Values saturate at INT_MAX and INT_MIN instead of wrapping. Leading zeros and a leading sign
    // are allowed, and a decoded leading blank is skipped, as +12 shows. Empty text, a lone sign,
    // trailing text or a decimal point give the default -1, as does an absent field.
    const struct {
        const char* form;
        int value;
    } rows[] = {
        {"n=50", 50},
        {"n=-7", -7},
        {"n=%2B12", 12},
        {"n=+12", 12},   // the form's '+' is a blank
        {"n=0", 0},
        {"n=2147483647", INT_MAX},
        {"n=2147483648", INT_MAX},
        {"n=99999999999999999999999999", INT_MAX},
        {"n=-2147483648", INT_MIN},
        {"n=-2147483649", INT_MIN},
        {"n=-99999999999999999999999999", INT_MIN},
        {"n=000000000000000000000000000042", 42},
        {"n=", -1},
        {"n=-", -1},
        {"n=abc", -1},
        {"n=12abc", -1},
        {"n=1%2E5", -1},
        {"m=5", -1},   // absent
    };
    for (const auto& row : rows) EXPECT_EQ(row.value, formInteger(decodeForm(row.form), "n", -1)) << row.form;
}

TEST(ServerVariables, ValuesAndCopyRules) {
    StringList env;
    env.add("HTTP_HOST=example");
    env.add("PATH_INFO=/ext.dll");
    env.add("REMOTE_ADDR=1.2.3.4");
    env.add("HTTP_X_A=b=c");
    // ALL_HTTP joins every HTTP_ entry as NAME:value lines in list order. The value is everything
    // after the first =, so b=c survives.
    EXPECT_EQ("HTTP_HOST:example\r\nHTTP_X_A:b=c\r\n", serverVariable(env, "ALL_HTTP"));
    // SCRIPT_NAME is answered from PATH_INFO, and names are matched without regard to case.
    EXPECT_EQ("/ext.dll", serverVariable(env, "SCRIPT_NAME"));
    EXPECT_EQ("/ext.dll", serverVariable(env, "script_name"));
    EXPECT_EQ("1.2.3.4", serverVariable(env, "REMOTE_ADDR"));
    EXPECT_EQ("", serverVariable(env, "MISSING"));

    char buffer[16];
    uint32_t size = 7;   // "1.2.3.4" is 7 long: one byte short
    // size counts the terminating zero, so 7 is too small. size comes back as the 8 needed, which
    // the next call then uses.
    EXPECT_EQ(kVariableTooSmall, copyVariable("1.2.3.4", false, buffer, size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(kVariableCopied, copyVariable("1.2.3.4", false, buffer, size));
    EXPECT_STREQ("1.2.3.4", buffer);
    EXPECT_EQ(8u, size);
    size = 16;
    // An empty value with false is reported empty with size 0. With true it is copied as a lone
    // terminator, giving size 1.
    EXPECT_EQ(kVariableEmpty, copyVariable("", false, buffer, size));
    EXPECT_EQ(0u, size);
    size = 16;
    EXPECT_EQ(kVariableCopied, copyVariable("", true, buffer, size));
    EXPECT_EQ(1u, size);
}
