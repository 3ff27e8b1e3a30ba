// The texts of the file answer: the Content-type line of a file name, the header of a file
// sent with its status, and the directory page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "Content-type: ...\r\n" by the text after the name's last '.' (any case); no '.' gives
// text/plain, an unknown extension application/octet-stream.
const char* contentTypeFor(const std::string& fileName);

struct FileHeader {
    std::string protocol;        // the request's protocol text
    std::string status;          // "200", "404", ...
    std::string serverText;
    int64_t now = 0;             // seconds since 1970
    int64_t modified = 0;        // the file's modification time
    std::string fileName;        // for the Content-type line
    bool keepAlive = false;
    uint64_t size = 0;
    const char* authLine = nullptr;   // replaces the 401/407 default line when given
};

// "200" with an If-Modified-Since time (non-zero) not earlier than the file's time: "304".
std::string effectiveStatus(const std::string& status, int64_t ifModifiedSince, int64_t modified);

// The header: status line "<protocol> <status> Request follows", Server, Date,
// Last-Modified, Content-type, Connection (Keep-Alive or Close), Content-length, the
// no-cache lines for a 4xx status and the authentication line, then the empty line.
std::string formatFileHeader(const FileHeader& h);

// One entry of a directory page.
struct DirectoryItem {
    enum Kind { kNoStatus, kFile, kDirectory };
    std::string name;
    Kind kind = kNoStatus;
    uint64_t size = 0;
    // Local time of the last change (file entries).
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// The header line block of the directory page.
extern const char* const kDirectoryPageHeader;
// The page after its header: title with the request path, one line per item (in the order
// given), the end. Names and the path are escaped for HTML, and names for the link.
std::string directoryPageBody(const std::string& requestPath, const std::vector<DirectoryItem>& items);

// Text made safe inside HTML (&, <, >, ", ').
std::string htmlEscape(const std::string& text);
// A name made safe inside a link: bytes other than letters, digits and -._~!$&'()*+,;=@
// as %XX.
std::string linkEscape(const std::string& text);
