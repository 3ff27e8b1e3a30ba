#include "management/httpsrv/RequestEnvironment.h"

#include <cstring>

#include "core/text/AsciiCase.h"

const char* const kPassedVariables[4] = {"CVDIR", "PHPRC", "PHP_INI_SCAN_DIR", "CVLANG"};

namespace {

constexpr size_t kMaxHeaderName = 79;
constexpr size_t kMaxHeaderValue = 1022;

void addPair(StringList& list, const std::string& name, const std::string& value) {
    list.add(RcString((name + "=" + value).c_str()));
}

// 1 to 18 decimal digits.
bool isCount(const std::string& text) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

namespace {

// Calls `visit`(name, value, value held a NUL) for each stored header line that makes a
// variable: the name up to ":", a blank or the line end (at most 79 characters, upper-cased,
// "-" turned into "_"), the value after the ":" and its blanks (at most 1022 characters).
template <typename Visit>
void forEachHeader(const std::string* headers, Visit visit) {
    if (!headers) return;
    const std::string& block = *headers;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find('\n', at);
        if (end == std::string::npos) end = block.size();
        else ++end;
        const std::string line = block.substr(at, end - at);
        at = end;
        size_t i = 0;
        std::string name;
        // A variable is a C text, "NAME=value": a name holding a NUL names no header a
        // program or this server could agree on, so it makes no variable.
        bool nameHasNul = false;
        while (i < line.size() && line[i] != ':' && line[i] != ' ' && line[i] != '\r' && line[i] != '\n') {
            if (line[i] == '\0') nameHasNul = true;
            if (name.size() < kMaxHeaderName) {
                char c = line[i];
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (c == '-') c = '_';
                name += c;
            }
            ++i;
        }
        // A name with '=' cannot name a variable ("HTTP_PROXY=X=v" would set HTTP_PROXY).
        if (name.empty() || nameHasNul || name.find('=') != std::string::npos) continue;
        if (i < line.size() && line[i] == ':') ++i;
        while (i < line.size() && line[i] == ' ') ++i;
        size_t stop = i;
        while (stop < line.size() && line[stop] != '\r' && line[stop] != '\n') ++stop;
        std::string value = line.substr(i, stop - i);
        // The value ends at a NUL; a length cut so is no length.
        const size_t nul = value.find('\0');
        const bool valueHasNul = nul != std::string::npos;
        if (valueHasNul) value.resize(nul);
        if (value.size() > kMaxHeaderValue) value.resize(kMaxHeaderValue);
        visit(name, value, valueHasNul);
    }
}

}  // namespace

BodyFraming bodyFraming(const std::string& headers) {
    BodyFraming framing;
    forEachHeader(&headers, [&](const std::string& name, const std::string& value, bool valueHasNul) {
        if (name == "TRANSFER_ENCODING") {
            framing.transferEncoding = true;
        } else if (name == "CONTENT_LENGTH") {
            if (valueHasNul || !isCount(value)) {
                framing.badLength = true;
            } else {
                const int64_t length = std::stoll(value);
                // Two lengths that differ leave the end of the body to whichever one a
                // reader takes.
                if (framing.lengthHeaders > 0 && length != framing.length) framing.badLength = true;
                framing.length = length;
            }
            ++framing.lengthHeaders;
        }
    });
    if (framing.badLength) framing.length = -1;
    return framing;
}

const char* serverOsName(int code) {
    switch (code) {
    case 1: return "Linux";
    case 7: return "Windows 2000";
    case 8: return "Windows XP";
    case 9: return "Windows 2003";
    case 10: return "Windows Vista";
    case 11: return "Windows 2008";
    case 12: return "Windows 7";
    case 13: return "Windows 8";
    case 14: return "Windows 2012";
    default: return "UNKNOWN";
    }
}

StringList buildBaseEnvironment(const BaseEnvironmentInputs& in) {
    StringList list;
    for (const std::string& text : in.processEnvironment) list.add(RcString(text.c_str()));
    list.add("SERVER_PROTOCOL=HTTP/1.0");
    addPair(list, "SERVER_PORT", std::to_string(in.port));
    addPair(list, "DOCUMENT_ROOT", in.docroot);
    addPair(list, "SERVER_NAME", in.hostName.empty() ? std::string("localhost") : in.hostName);
    list.add("GATEWAY_INTERFACE=CGI/1.1");
    list.add("SERVER_ADMIN=");
    list.add("HTTPS=off");
    addPair(list, "SERVER_SOFTWARE", in.serverText);
    addPair(list, "SERVER_OS", serverOsName(in.windowsVersion));
    return list;
}

RequestEnvironment buildRequestEnvironment(const StringList& base, const RequestFacts& facts) {
    RequestEnvironment env;
    env.variables = base;
    StringList& v = env.variables;
    addPair(v, "REMOTE_ADDR", facts.peerAddress);
    addPair(v, "REQUEST_URI", "/" + facts.requestPath);
    addPair(v, "PATH_INFO", "/" + facts.requestPath.substr(0, facts.requestPath.find('?')));
    v.add(facts.method == kMethodGet    ? "REQUEST_METHOD=GET"
          : facts.method == kMethodHead ? "REQUEST_METHOD=HEAD"
                                        : "REQUEST_METHOD=POST");
    addPair(v, "QUERY_STRING", facts.query);
    addPair(v, "PATH_TRANSLATED", facts.translated);
    addPair(v, "SCRIPT_FILENAME", facts.translated);
    addPair(v, "SCRIPT_NAME", facts.translated);

    bool sawLength = false;
    forEachHeader(facts.headers, [&](const std::string& name, const std::string& value, bool) {
        if (name == "CONTENT_LENGTH") {
            addPair(v, "CONTENT_LENGTH", value);
            sawLength = true;
        } else if (name == "CONTENT_TYPE") {
            addPair(v, "CONTENT_TYPE", value);
        } else if (name == "PROXY") {
            // A client's "Proxy:" header would reach programs as HTTP_PROXY, which many
            // take as the proxy for their own outgoing requests.
        } else {
            addPair(v, "HTTP_" + name, value);
        }
    });
    const BodyFraming framing = bodyFraming(facts.headers ? *facts.headers : std::string());
    env.bodyLength = framing.length;
    env.badContentLength = framing.badLength;
    if (!sawLength) v.add("CONTENT_LENGTH=0");
    v.sort();
    return env;
}

std::string environmentBlock(const StringList& variables,
                             const std::vector<std::pair<std::string, std::string>>& extras) {
    std::string block;
    for (int i = 0; i < variables.count(); ++i) {
        block.append(variables[i].c_str(), size_t(variables[i].length()));
        block += '\0';
    }
    for (const auto& extra : extras) {
        block += extra.first + "=" + extra.second;
        block += '\0';
    }
    if (block.empty()) block += '\0';   // an empty block still ends with two NULs
    block += '\0';
    return block;
}
