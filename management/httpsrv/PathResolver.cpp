#include "management/httpsrv/PathResolver.h"

#include <vector>

#include "core/text/HexDigit.h"

const char* const kIndexNames[7] = {"\\index_br.html", "\\index.html", "\\index.phtml", "\\index.htm",
                                    "\\index.php", "\\default.html", "\\default.htm"};

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A '%' and two hexadecimal digits become that byte; a '%' not so followed stays itself.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigitValue(text[i + 1]);
            const int lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool onlyDots(const std::string& s) { return s.find_first_not_of('.') == std::string::npos; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A superscript one, two or three in the ANSI code page (one byte) or in UTF-8 (two).
bool isSuperscriptDigit(const std::string& s) {
    auto digit = [](char c) { return c == '\xB9' || c == '\xB2' || c == '\xB3'; };
    return (s.size() == 1 && digit(s[0])) || (s.size() == 2 && s[0] == '\xC2' && digit(s[1]));
}

}  // namespace

bool isDeviceName(const std::string& segment) {
    std::string base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (equalsNoCase(base, name)) return true;
    if (base.size() < 4) return false;
    const std::string stem = base.substr(0, 3);
    if (!equalsNoCase(stem, "COM") && !equalsNoCase(stem, "LPT")) return false;
    const std::string number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || isSuperscriptDigit(number);
}

namespace {

// A segment that stays, and whether a separator followed it.
struct Segment {
    std::string name;
    bool separatorAfter = false;
};

// Splits at both separators; empty and dot-only segments are dropped (with the separator
// after them). False for a path the server refuses.
bool splitPath(const std::string& decoded, std::vector<Segment>& out) {
    if (decoded.find('\0') != std::string::npos || decoded.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t end = start;
        while (end < decoded.size() && !isSeparator(decoded[end])) ++end;
        std::string name = decoded.substr(start, end - start);
        if (!onlyDots(name)) {
            const char last = name.back();
            if (last == '.' || last == ' ' || isDeviceName(name)) return false;
            out.push_back(Segment{name, end < decoded.size()});
        }
        start = end + 1;
    }
    return true;
}

// The request path without its trailing separators and dot-only segments.
std::string withoutTrailingSeparators(std::string path) {
    for (;;) {
        if (!path.empty() && isSeparator(path.back())) {
            path.pop_back();
            continue;
        }
        size_t start = path.size();
        while (start > 0 && !isSeparator(path[start - 1])) --start;
        if (start == path.size() || !onlyDots(path.substr(start))) return path;
        path.resize(start);
    }
}

}  // namespace

std::string extensionOf(const std::string& translated) {
    size_t dot = translated.rfind('.');
    return dot == std::string::npos ? std::string() : translated.substr(dot);
}

namespace {

// The extension of a path's last name ("" without a dot in it).
std::string lastNameExtension(const std::string& path) {
    const size_t name = path.find_last_of('\\');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (name != std::string::npos && dot < name) ? std::string() : path.substr(dot);
}

// The request path without its leading run of separators: a Location of "/" and this
// stays on this server ("//host/x" would name another one).
std::string withoutLeadingSeparators(const std::string& path) {
    size_t i = 0;
    while (i < path.size() && isSeparator(path[i])) ++i;
    return path.substr(i);
}

}  // namespace

PathResolution resolvePath(const std::string& requestPath, const std::string& docroot,
                           const ParamList<HttpAlias>& aliases, FileSystemView& files) {
    PathResolution r;
    std::string path = requestPath;
    const size_t question = path.find('?');
    if (question != std::string::npos) {
        r.query = path.substr(question + 1);
        path.resize(question);
    }
    std::vector<Segment> segments;
    if (!splitPath(percentDecode(path), segments)) {
        r.refused = true;
        return r;
    }
    size_t first = 0;
    std::string translated;
    if (!segments.empty() && segments[0].name.size() <= PathResolution::kMaxAliasSegment)
        r.alias = static_cast<HttpAlias*>(aliases.findByKey(segments[0].name.c_str()));
    if (r.alias) {
        translated = r.alias->directory.c_str();
        if (segments[0].separatorAfter) translated += '\\';
        first = 1;
    } else {
        translated = docroot + "\\";
    }
    const bool nothingFollows = first == segments.size();
    for (size_t i = first; i < segments.size(); ++i) {
        translated += segments[i].name;
        if (segments[i].separatorAfter) translated += '\\';
    }
    if (translated.size() > PathResolution::kMaxTranslated) {
        r.refused = true;
        return r;
    }
    r.translated = translated;

    if (translated.empty() || translated.back() != '\\') {
        switch (files.kind(translated)) {
        case FileSystemView::kMissing:
            r.outcome = kNotFound;
            break;
        case FileSystemView::kDirectory:
            r.outcome = kRedirect;
            r.location = withoutLeadingSeparators(path) + "/";
            break;
        case FileSystemView::kFile:
            // A short (8.3) name reaches the same file under another extension: the
            // handler is chosen by the long name, and a request that asked for another
            // extension than the file's own is refused.
            if (!files.longPath(translated, r.longPath) ||
                !equalsNoCase(lastNameExtension(r.longPath), lastNameExtension(translated))) {
                r.longPath.clear();
                r.refused = true;
                break;
            }
            r.outcome = r.alias && !r.alias->enableLogAdm ? kServeFileQuietly : kServeFile;
            break;
        }
        return r;
    }
    translated.pop_back();
    r.translated = translated;
    if (files.kind(translated) == FileSystemView::kDirectory) {
        for (const char* index : kIndexNames) {
            std::string candidate = translated + index;
            if (candidate.size() > PathResolution::kMaxTranslated) continue;
            if (files.kind(candidate) == FileSystemView::kFile) {
                r.translated = candidate;
                r.longPath = candidate;
                r.outcome = kServeFile;
                return r;
            }
        }
        r.outcome = kListDirectory;
        return r;
    }
    if (nothingFollows || (r.alias && files.kind(r.alias->directory.c_str()) != FileSystemView::kDirectory)) {
        r.outcome = kNotFound;
        return r;
    }
    r.outcome = kRedirect;
    r.location = withoutLeadingSeparators(withoutTrailingSeparators(path));
    return r;
}
