// The environment of a handler run: the base environment every run of a service starts
// from, the request's own variables and header variables, and the environment block a CGI
// program is started with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/StringList.h"
#include "management/httpsrv/HttpRequest.h"

// What the base environment is made of.
struct BaseEnvironmentInputs {
    std::vector<std::string> processEnvironment;   // the service process's name=value texts
    int port = 80;
    std::string docroot;
    std::string hostName;
    std::string serverText;
    int windowsVersion = 0;                        // the version code (0 unknown)
};

// "Windows 7" and so on; "UNKNOWN" for a code without a name.
const char* serverOsName(int windowsVersion);

StringList buildBaseEnvironment(const BaseEnvironmentInputs& in);

// The request's part of a run.
struct RequestFacts {
    std::string peerAddress;   // dotted
    std::string requestPath;   // query included
    std::string query;
    std::string translated;
    int method = kMethodGet;
    const std::string* headers = nullptr;   // the stored header block
};

struct RequestEnvironment {
    StringList variables;          // sorted
    int64_t bodyLength = -1;       // CONTENT_LENGTH, -1 when none was sent
    bool badContentLength = false; // a CONTENT_LENGTH that is not a decimal count, or two that differ
};

// How a request's stored header block says its body ends.
struct BodyFraming {
    int lengthHeaders = 0;          // Content-Length lines
    int64_t length = -1;            // their value; -1 when none came or one is bad
    bool badLength = false;         // one is not a decimal count, or two differ
    bool transferEncoding = false;  // a Transfer-Encoding line: this server reads none
    // Bytes follow the header block that only reading them tells from the next request.
    bool bodyFollows() const { return transferEncoding || badLength || length > 0; }
};
BodyFraming bodyFraming(const std::string& headers);

// The base environment, the request's variables (REQUEST_METHOD GET, HEAD, else POST) and
// one variable per stored header line
// (CONTENT_LENGTH, CONTENT_TYPE, else HTTP_<NAME>; a "Proxy" header never becomes
// HTTP_PROXY, a name holding '=' makes no variable, a NUL ends a name or value),
// CONTENT_LENGTH=0 when none came, then sorted.
RequestEnvironment buildRequestEnvironment(const StringList& base, const RequestFacts& facts);

// The block CreateProcess takes: each text and its NUL, then NAME=value for each extra
// variable that is set, then one more NUL. Sized to what it holds.
std::string environmentBlock(const StringList& variables,
                             const std::vector<std::pair<std::string, std::string>>& extras);

// The names of the service's own environment passed on to CGI programs when set.
extern const char* const kPassedVariables[4];
