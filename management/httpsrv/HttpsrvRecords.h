// The HTTP server's records: HTTPSRV (the service's parameters: the TCP service rows, then
// DOCROOT, EXTENSIONS and ALIASES), HTTPSRV_EXT (an extension mapped to a handler) and
// HTTPSRV_ALIAS (a first path segment that stands for a directory or a file), and what the
// service really installs: HttpsrvConfig, which also holds the handler list read from the
// EXTENSIONS rows and the base environment of every handler run.
#pragma once

#include <cstdint>
#include <memory>

#include "core/net/ServiceTcpParams.h"
#include "core/records/ParamList.h"
#include "core/text/StringList.h"

// HTTPSRV_EXT.
struct HttpExtension : ParamLoader {
    CV_RECORD(HttpExtension)
    static constexpr int32_t kDefaultMaxThreads = 20;
    RcString extension;                          // EXTENSION: with its dot, ".php"
    RcString handler;                            // HANDLER: handler text (HandlerText.h)
    int32_t fastCgiMaxThreads = kDefaultMaxThreads;   // FASTCGI_MAXTHREADS
};

// HTTPSRV_ALIAS.
struct HttpAlias : ParamLoader {
    CV_RECORD(HttpAlias)
    RcString alias;             // ALIAS: the first path segment it replaces
    RcString directory;         // DIRECTORY: directory (or single file) for the segment
    bool enableLogAdm = true;   // ENABLE_LOGADM: access lines of its files reach "LOG"
};

// Handler kinds of an extension row.
enum HandlerKind : int32_t {
    kHandlerIsapi = 1,
    kHandlerCgi = 2,
    kHandlerFastCgi = 3,
    kHandlerAdmin = 4,
};

// What the server keeps per ISAPI library (win/IsapiHandler.h); opaque here.
class IsapiModule;

// One EXTENSIONS row as installed: the record's fields (same tag and rows) and what its
// handler text says.
struct HandlerInfo : HttpExtension {
    RcString programPath;        // command line (CGI, FastCGI) or library file (ISAPI)
    RcString programDirectory;   // programPath cut at its last '\\', or "."
    int32_t kind = kHandlerCgi;
    std::shared_ptr<IsapiModule> isapi;   // kind 1: the library, loaded on first use
};

// HTTPSRV.
struct HttpsrvParams : ServiceTcpParams {
    CV_RECORD(HttpsrvParams)
    static constexpr int32_t kDefaultPort = 80;
    HttpsrvParams();

    RcString docroot;                    // DOCROOT
    ParamList<HttpExtension> extensions; // EXTENSIONS
    ParamList<HttpAlias> aliases;        // ALIASES
};

// The parameters the service installs (shared by reference count with the requests that
// started under them).
struct HttpsrvConfig : HttpsrvParams {
    ParamList<HandlerInfo> handlers;   // one per EXTENSIONS row, keyed by EXTENSION
    StringList baseEnvironment;        // name=value texts of every handler run

    // The handler whose EXTENSION equals `extension` without regard to ASCII case (so a
    // script named in capitals is still run, never sent as its source); null when none.
    HandlerInfo* findHandler(const char* extension, int length) const;
};
