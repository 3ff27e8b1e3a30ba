/*
 * Checks how a file reply is framed. That covers the Content-type line chosen by file extension,
 * the status line and headers built from a FileHeader, and the switch to 304 when the client
 * already has the file. It also covers the HTML listing built for a directory. Each of these is
 * called directly with fixed times and names, and its text is compared.
 */
#include "management/httpsrv/FileResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ContentType, ByExtensionWithoutRegardToCase) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.htm", "text/html"}, {"a.HTML", "text/html"}, {"a.jpg", "image/jpeg"}, {"a.gif", "image/gif"},
        {"a.doc", "application/msword"}, {"a.zip", "application/zip"}, {"a.txt", "text/plain"},
        {"a.css", "text/css"}, {"a.png", "image/png"}, {"a.js", "text/javascript"}, {"a.svg", "image/svg+xml"},
        {"a.SVGZ", "image/svg+xml"}, {"a.exe", "application/octet-stream"}, {"a.", "application/octet-stream"},
        {"noextension", "text/plain"}, {"dir.d\\file", "application/octet-stream"},
    };
    // Case is ignored. An unknown extension or a bare dot gives octet-stream, and a name with no
    // dot gives text/plain. A dot in a directory part still counts, as the dir.d case shows.
    for (const auto& c : cases)
        EXPECT_EQ(std::string("Content-type: ") + c.type + "\r\n", contentTypeFor(c.name)) << c.name;
}

TEST(FileHeader, StatusLineHeadersAndLinesByStatus) {
    FileHeader h;
    h.protocol = "HTTP/1.1";
    h.status = "200";
    h.serverText = "Corvane VPN 1.0 (server ABCDEF)";
    h.now = 784111777;
    h.modified = 784111000;
    h.fileName = "x.html";
    h.keepAlive = true;
    h.size = 1234;
    // now and modified are Unix times. 784111000 is 777 seconds before 784111777, so 08:49:37
    // becomes 08:36:40. Status 200 reads as Request follows.
    EXPECT_EQ("HTTP/1.1 200 Request follows\r\nServer: Corvane VPN 1.0 (server ABCDEF)\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sun, 06 Nov 1994 08:36:40 GMT\r\n"
              "Content-type: text/html\r\nConnection: Keep-Alive\r\nContent-length: 1234\r\n\r\n",
              formatFileHeader(h));
    h.keepAlive = false;
    h.status = "404";
    std::string text = formatFileHeader(h);
    // The 404 status adds the two no-cache lines after Content-length.
    EXPECT_NE(std::string::npos, text.find("Connection: Close\r\nContent-length: 1234\r\n"
                                           "Pragma: no-cache\r\nCache-control: no-cache, must-revalidate\r\n\r\n"));
    h.status = "401";
    // 401 adds a WWW-Authenticate line with the default Basic realm, and 407 adds the
    // Proxy-Authenticate form.
    EXPECT_NE(std::string::npos, formatFileHeader(h).find("must-revalidate\r\nWWW-Authenticate: Basic realm=\"Halvenet\"\r\n\r\n"));
    h.status = "407";
    EXPECT_NE(std::string::npos, formatFileHeader(h).find("Proxy-Authenticate: Basic realm=\"Halvenet\"\r\n\r\n"));
    // A set authLine takes the place of the default realm line.
    h.authLine = "WWW-Authenticate: Digest x\r\n";
    h.status = "401";
    text = formatFileHeader(h);
    EXPECT_NE(std::string::npos, text.find("WWW-Authenticate: Digest x\r\n\r\n"));
    EXPECT_EQ(std::string::npos, text.find("Halvenet"));
}

TEST(FileHeader, NotModifiedWhenTheClientHasTheFileTime) {
    // 304 is chosen when the client's time is at or after the file's. A time of 0, no
    // If-Modified-Since, keeps 200, and a non-200 status is left as it is.
    EXPECT_EQ("304", effectiveStatus("200", 1000, 1000));
    EXPECT_EQ("304", effectiveStatus("200", 1001, 1000));
    EXPECT_EQ("200", effectiveStatus("200", 999, 1000));
    EXPECT_EQ("200", effectiveStatus("200", 0, 1000));
    EXPECT_EQ("404", effectiveStatus("404", 5000, 1000));
}

TEST(DirectoryPage, LinesByKindWithWidthsAndEscapes) {
    std::vector<DirectoryItem> items(4);
    items[0].name = "sub";
    items[0].kind = DirectoryItem::kDirectory;
    items[1].name = "f.txt";
    items[1].kind = DirectoryItem::kFile;
    items[1].size = 42;
    items[1].day = 3;
    items[1].month = 4;
    items[1].year = 2024;
    items[1].hour = 5;
    items[1].minute = 6;
    items[1].second = 7;
    items[2].name = "gone";
    items[3].name = std::string(45, 'n');
    items[3].kind = DirectoryItem::kFile;
    std::string page = directoryPageBody("d/", items);
    EXPECT_EQ(0u, page.find("<html>\r\n<body>\r\n<h2>Conte&uacute;do da Pasta d/</h2>\r\n<hr>\r\n<pre>\r\n"
                            "<b>  Nome                                         Tamanho         Alterado em</b>\r\n"));
    // A directory gets a D mark and a trailing slash on both its link and its name.
    EXPECT_NE(std::string::npos, page.find("D <a href=\"sub/\">sub/</a>\r\n"));
    // The name column and the size together fill 52 characters, with the size set to the right: 5
    // + 45 + 2 for f.txt.
    EXPECT_NE(std::string::npos, page.find("  <a href=\"f.txt\">f.txt</a>" + std::string(45, ' ') + "42   03/04/24 05:06:07\r\n"));
    EXPECT_NE(std::string::npos, page.find("  <a href=\"gone\">gone</a>" + std::string(47, ' ') + "0   ?\?/?\?/?? ?\?:?\?:??\r\n"));
    // A 45-character name is cut to 37 plus ..., 40 in all; 11 blanks and the size then reach the
    // same 52 columns.
    EXPECT_NE(std::string::npos, page.find(">" + std::string(37, 'n') + "...</a>" + std::string(11, ' ') + "0   "));
    // The closing tags are the last 26 bytes of the page.
    EXPECT_EQ(page.size() - 26, page.rfind("</pre>\r\n</body>\r\n</html>\r\n"));

    // Names and the path cannot carry markup into the page.
    items.assign(1, DirectoryItem());
    items[0].name = "<script>x</script>\"'&#.htm";
    items[0].kind = DirectoryItem::kFile;
    page = directoryPageBody("<b>?\"", items);
    EXPECT_EQ(std::string::npos, page.find("<script>"));
    EXPECT_EQ(std::string::npos, page.find("<b>?"));
    EXPECT_NE(std::string::npos, page.find("Pasta &lt;b&gt;?&quot;</h2>"));
    // The link is percent-encoded, while the shown name and the heading's path are entity-escaped.
    EXPECT_NE(std::string::npos,
              page.find("<a href=\"%3Cscript%3Ex%3C%2Fscript%3E%22%27%26%23.htm\">&lt;script&gt;x&lt;/script&gt;&quot;&#39;&amp;#.htm</a>"));
}
