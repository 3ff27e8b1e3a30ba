/*
 * Builds the texts of a static-file reply: the Content-type line picked by extension, the status
 * adjusted for If-Modified-Since, the full header block, and an HTML directory listing.
 * formatFileHeader uses contentTypeFor and the local httpDate helper. directoryPageBody runs each
 * shown name through htmlEscape and each link target through linkEscape. The only state is the
 * constant extension table.
 */
#include "management/httpsrv/FileResponse.h"

#include <cstdio>
#include <cstring>

#include "core/codec/HttpDate.h"
#include "core/text/AsciiCase.h"

namespace {

struct TypeRow {
    const char* extension;
    const char* line;
};

// contentTypeFor compares each extension to the whole text after the dot, ignoring case, and the
// first matching row wins, so "HTML" and "Html" both give text/html.
const TypeRow kTypes[] = {
    {"htm", "Content-type: text/html\r\n"},
    {"html", "Content-type: text/html\r\n"},
    {"jpg", "Content-type: image/jpeg\r\n"},
    {"gif", "Content-type: image/gif\r\n"},
    {"doc", "Content-type: application/msword\r\n"},
    {"zip", "Content-type: application/zip\r\n"},
    {"txt", "Content-type: text/plain\r\n"},
    {"css", "Content-type: text/css\r\n"},
    {"png", "Content-type: image/png\r\n"},
    {"js", "Content-type: text/javascript\r\n"},
    {"svg", "Content-type: image/svg+xml\r\n"},
    {"svgz", "Content-type: image/svg+xml\r\n"},
};

// If formatHttpDate fails, the Date or Last-Modified line is still written, with an empty value
// rather than left out.
std::string httpDate(int64_t t) {
    char text[64];
    if (formatHttpDate(text, sizeof text, t, true) < 0) return std::string();
    return text;
}

}  // namespace

const char* contentTypeFor(const std::string& fileName) {
    // rfind takes the last dot, so "a.tar.zip" gives "zip". A name ending in '.' gives an empty
    // extension, which matches no row and falls through to octet-stream.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return "Content-type: text/plain\r\n";
    const std::string extension = fileName.substr(dot + 1);
    for (const TypeRow& row : kTypes)
        if (equalsAsciiNoCase(extension.c_str(), row.extension)) return row.line;
    return "Content-type: application/octet-stream\r\n";
}

std::string effectiveStatus(const std::string& status, int64_t ifModifiedSince, int64_t modified) {
    // Only the exact text "200" becomes "304", and 0 means no header was sent. With since 1000 and
    // modified 900 the result is "304"; with modified 1100 "200" is kept.
    if (status == "200" && ifModifiedSince != 0 && ifModifiedSince >= modified) return "304";
    return status;
}

std::string formatFileHeader(const FileHeader& h) {
    std::string noCache;
    std::string auth;
    // Every status beginning with '4' adds the no-cache lines, 401 and 407 included.
    if (!h.status.empty() && h.status[0] == '4')
        noCache = "Pragma: no-cache\r\nCache-control: no-cache, must-revalidate\r\n";
    // An authLine from the caller is used whatever the status. Without one, only 401 and 407 get a
    // default challenge line.
    if (h.authLine) auth = h.authLine;
    else if (h.status == "401") auth = "WWW-Authenticate: Basic realm=\"Halvenet\"\r\n";
    else if (h.status == "407") auth = "Proxy-Authenticate: Basic realm=\"Halvenet\"\r\n";
    char size[32];
    // The size is printed through unsigned long long so the 64-bit value prints the same on every
    // platform.
    std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(h.size));
    std::string out;
    out.reserve(320);
    out += h.protocol + " " + h.status + " Request follows\r\n";
    out += "Server: " + h.serverText + "\r\n";
    out += "Date: " + httpDate(h.now) + "\r\n";
    out += "Last-Modified: " + httpDate(h.modified) + "\r\n";
    out += contentTypeFor(h.fileName);
    out += std::string("Connection: ") + (h.keepAlive ? "Keep-Alive" : "Close") + "\r\n";
    out += std::string("Content-length: ") + size + "\r\n";
    out += noCache;
    out += auth;
    // This empty line ends the header block; the body follows it directly.
    out += "\r\n";
    return out;
}

const char* const kDirectoryPageHeader = "HTTP/1.0 200 Request follows\r\nContent-type: text/html\r\n\r\n";

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Letters, digits and bytes in kSafe are kept; every other byte becomes %XX in upper-case hex, so
// a space becomes "%20". The c != 0 test stops strchr from matching the string's terminator, so a
// NUL byte is encoded too.
std::string linkEscape(const std::string& text) {
    static const char* const kSafe = "-._~!$()*+,;=@";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::strchr(kSafe, c))) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string directoryPageBody(const std::string& requestPath, const std::vector<DirectoryItem>& items) {
    std::string out = "<html>\r\n<body>\r\n<h2>Conte&uacute;do da Pasta " + htmlEscape(requestPath) +
                      "</h2>\r\n<hr>\r\n<pre>\r\n<b>  Nome                                         Tamanho         "
                      "Alterado em</b>\r\n";
    for (const DirectoryItem& item : items) {
        // Names of 41 bytes or more are cut to 37 bytes plus "...", which is 40 bytes. The width
        // pads the size column to end at a fixed place: a 40-byte shown name gets 12 columns, a
        // 10-byte name 42.
        const std::string shown = item.name.size() >= 41 ? item.name.substr(0, 37) + "..." : item.name;
        const int width = 52 - static_cast<int>(shown.size());
        // The link is built from the full name, even when the shown text is cut.
        const std::string link = linkEscape(item.name);
        const std::string text = htmlEscape(shown);
        char tail[96];
        switch (item.kind) {
        case DirectoryItem::kNoStatus:
            // An entry with no status shows 0 in the size column and question marks for the date.
            // The "?\?" escapes keep trigraphs from forming.
            std::snprintf(tail, sizeof tail, "%*d   ?\?/?\?/?? ?\?:?\?:??\r\n", width, 0);
            out += "  <a href=\"" + link + "\">" + text + "</a>" + tail;
            break;
        case DirectoryItem::kDirectory:
            // Directory entries get no size or date, and a trailing '/' in both the link and the
            // text.
            out += "D <a href=\"" + link + "/\">" + text + "/</a>\r\n";
            break;
        case DirectoryItem::kFile:
            // The date is printed day/month/year, with the year as two digits (year % 100).
            std::snprintf(tail, sizeof tail, "%*llu   %02d/%02d/%02d %02d:%02d:%02d\r\n", width,
                          static_cast<unsigned long long>(item.size), item.day, item.month, item.year % 100,
                          item.hour, item.minute, item.second);
            out += "  <a href=\"" + link + "\">" + text + "</a>" + tail;
            break;
        }
    }
    out += "</pre>\r\n</body>\r\n</html>\r\n";
    return out;
}
