// Where a request path leads: a file to send (0, or 4 for a file under an alias whose
// ENABLE_LOGADM is off), a directory to list (1), a redirect (2) or nothing (3).
//
// The path (before its '?') is percent-decoded first, then split at both '/' and '\\';
// segments made only of dots are dropped, not followed, so nothing decoded or not leaves
// the document root or the alias's directory. A path holding NUL or ':', a segment that
// ends in a dot or a blank (names the system would read as another file), or a translated
// path over 255 bytes is refused: not found. So is a segment that names a device (CON,
// NUL, COM1 and the like, whatever follows its first dot), and a file asked for by a
// short name under another extension than its long name's.
#pragma once

#include <string>

#include "core/records/ParamList.h"
#include "management/httpsrv/HttpsrvRecords.h"

// What the resolver asks of the file system.
class FileSystemView {
public:
    enum Kind { kMissing = 0, kFile = 1, kDirectory = 2 };
    virtual ~FileSystemView() = default;
    virtual Kind kind(const std::string& path) = 0;
    // The path with every name in its long form; false when the system cannot tell.
    virtual bool longPath(const std::string& path, std::string& out) {
        out = path;
        return true;
    }
};

enum PathOutcome : int {
    kServeFile = 0,
    kListDirectory = 1,
    kRedirect = 2,
    kNotFound = 3,
    kServeFileQuietly = 4,
};

struct PathResolution {
    static constexpr size_t kMaxTranslated = 255;
    static constexpr size_t kMaxAliasSegment = 127;

    PathOutcome outcome = kNotFound;
    std::string translated;    // the file or directory
    std::string query;         // after the first '?', else empty
    std::string location;      // for a redirect: the new request path (no query), still
                               // encoded, without leading separators
    std::string longPath;      // for a file: the translated path in its long form
    const HttpAlias* alias = nullptr;   // the alias that applied, if any
    bool refused = false;      // the path broke a rule (outcome 3)
};

// Index files tried in a directory, in this order.
extern const char* const kIndexNames[7];

PathResolution resolvePath(const std::string& requestPath, const std::string& docroot,
                           const ParamList<HttpAlias>& aliases, FileSystemView& files);

// A name the system opens as a device wherever it stands: its part before the first ".",
// trailing blanks trimmed, is CON, PRN, AUX, NUL, COM0-9, LPT0-9 (or COM and LPT with a
// superscript 1, 2 or 3), CONIN$, CONOUT$ or CLOCK$, in any case.
bool isDeviceName(const std::string& segment);

// The text after the last '.' of the translated path, the dot included ("" when none).
std::string extensionOf(const std::string& translated);
