// The HTTP server's reading of a client: the request line and the header lines with their
// rules, from bytes handed out in pieces of every size (the same request whatever the
// pieces), then the handler environment made from the stored header block and from the
// input itself as a block, the ISAPI server variables over it, and the CGI environment
// block, which splits back into the variables it was made of.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/text/AsciiCase.h"
#include "fuzz/support/FuzzCheck.h"
#include "management/httpsrv/HttpRequest.h"
#include "management/httpsrv/RequestEnvironment.h"
#include "management/httpsrv/ServerVariables.h"

namespace {

bool startsNoCase(const std::string& s, size_t at, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // The length test comes first so that a prefix running past the end of the string is a
    // mismatch rather than a read out of range; callers must pass an at no larger than the
    // string's size.
    if (s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (asciiLower(s[at + i]) != asciiLower(prefix[i])) return false;
    return true;
}

// Results of one read: whether readRequest succeeded, what it filled in, and how many input bytes
// the source still held afterwards.
struct Read {
    bool ok = false;
    HttpRequest request;
    size_t remaining = 0;
};

Read readWithPieces(const std::string& input, int piece) {
    MemoryRequestSource source(input.data(), input.size(), piece);
    Read r;
    r.ok = readRequest(source, r.request);
    // Taken after the read, so that reads with different piece sizes can be shown to stop at the
    // same byte of the input.
    r.remaining = source.remaining();
    return r;
}

bool sameRequest(const HttpRequest& a, const HttpRequest& b) {
    return a.method == b.method && a.methodWord == b.methodWord && a.path == b.path && a.protocol == b.protocol &&
           a.host == b.host && a.port == b.port && a.headers == b.headers && a.ifModifiedSince == b.ifModifiedSince &&
           a.connection == b.connection;
}

void checkRequest(const HttpRequest& r) {
    FUZZ_CHECK(!r.methodWord.empty() && r.methodWord.size() <= HttpRequest::kMaxMethod);
    for (char c : r.methodWord) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != ' ');
    FUZZ_CHECK(r.path.size() <= HttpRequest::kMaxPath);
    FUZZ_CHECK(r.protocol.size() <= HttpRequest::kMaxProtocol);
    FUZZ_CHECK(r.host.size() <= HttpRequest::kMaxHost);
    // Strictly below the block limit, while the other limits allow equality.
    FUZZ_CHECK(r.headers.size() < HttpRequest::kMaxHeaderBlock);
    FUZZ_CHECK(r.ifModifiedSince >= 0);
    // No stored line is one of those the rules drop.
    for (size_t at = 0; at < r.headers.size();) {
        FUZZ_CHECK(!startsNoCase(r.headers, at, "proxy-"));
        FUZZ_CHECK(!startsNoCase(r.headers, at, "connection:"));
        FUZZ_CHECK(!startsNoCase(r.headers, at, "if-modified-since:"));
        const size_t lf = r.headers.find('\n', at);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    (void)r.wantsKeepAlive();
}

// The peer and the translated path are fixed values; the query is whatever follows the first '?',
// so "x.php?a=b" gives "a=b" and a path without '?' gives an empty query.
void checkEnvironment(const StringList& base, const std::string& path, const std::string& headers, int method) {
    RequestFacts facts;
    facts.peerAddress = "127.0.0.1";
    facts.requestPath = path;
    const size_t question = path.find('?');
    facts.query = question == std::string::npos ? std::string() : path.substr(question + 1);
    facts.translated = "C:\\www\\x.php";
    facts.method = method;
    facts.headers = &headers;
    const RequestEnvironment env = buildRequestEnvironment(base, facts);
    const StringList& v = env.variables;

    int lengths = 0, httpEntries = 0;
    for (int i = 0; i < v.count(); ++i) {
        const std::string text = fuzz::bytesOf(v[i]);
        FUZZ_CHECK(text.find('=') != std::string::npos);
        FUZZ_CHECK(text.compare(0, 11, "HTTP_PROXY=") != 0);
        if (text.compare(0, 15, "CONTENT_LENGTH=") == 0) {
            ++lengths;
            // A length that is not 1 to 18 digits marks the request bad, whatever the others say.
            const std::string value = text.substr(15);
            // For example "12a", an empty value or nineteen digits must set badContentLength. A
            // valid-looking value is not checked here, since another entry may still mark the
            // request bad.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                FUZZ_CHECK(env.badContentLength);
        }
        if (text.compare(0, 5, "HTTP_") == 0) ++httpEntries;
    }
    // At least one CONTENT_LENGTH entry must be present, even when the headers carry none.
    FUZZ_CHECK(lengths >= 1);
    FUZZ_CHECK(env.bodyLength >= -1);

    // ALL_HTTP: one line per HTTP_ entry.
    const std::string all = serverVariable(v, "ALL_HTTP");
    int lines = 0;
    // Counts "\r\n" pairs, skipping two bytes past each one; "HTTP_A:1\r\nHTTP_B:2\r\n" counts 2.
    for (size_t at = 0; (at = all.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    FUZZ_CHECK(lines == httpEntries);
    for (const char* name : {"SCRIPT_NAME", "QUERY_STRING", "CONTENT_LENGTH", "HTTP_HOST", "REQUEST_URI"}) {
        const std::string value = serverVariable(v, name);
        char buffer[64];
        // room goes in as the buffer size and comes back as the size the value needs, including
        // its NUL: 63 bytes fit (room 64, copied), while 64 bytes are too large.
        uint32_t room = sizeof buffer;
        const VariableCopy copied = copyVariable(value, false, buffer, room);
        if (value.empty()) {
            FUZZ_CHECK(copied == kVariableEmpty && room == 0);
        } else {
            FUZZ_CHECK(room == value.size() + 1);
            FUZZ_CHECK(copied == (value.size() < sizeof buffer ? kVariableCopied : kVariableTooSmall));
            // Comparing room bytes includes the terminating NUL.
            if (copied == kVariableCopied) FUZZ_CHECK(std::memcmp(buffer, value.c_str(), room) == 0);
        }
    }

    // The CGI environment block splits back into the variables and the extras.
    const std::vector<std::pair<std::string, std::string>> extras = {{"REDIRECT_STATUS", "200"}};
    const std::string block = environmentBlock(v, extras);
    FUZZ_CHECK(block.size() >= 2 && block[block.size() - 1] == '\0' && block[block.size() - 2] == '\0');
    std::vector<std::string> back;
    // Stopping when at + 1 reaches the end keeps the block's final NUL from becoming an empty
    // entry: "A=1\0B=2\0\0" (9 bytes) yields "A=1" and "B=2", then at is 8 and the loop ends.
    for (size_t at = 0; at + 1 < block.size();) {
        const size_t nul = block.find('\0', at);
        back.push_back(block.substr(at, nul - at));
        at = nul + 1;
    }
    // The variables come first in their own order, then the extras.
    FUZZ_CHECK(back.size() == size_t(v.count()) + extras.size());
    for (int i = 0; i < v.count(); ++i) FUZZ_CHECK(back[size_t(i)] == fuzz::bytesOf(v[i]));
    FUZZ_CHECK(back.back() == "REDIRECT_STATUS=200");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    fuzz::Choices choose(data, size);

    // The read with piece 0 is the reference that the split reads are compared against.
    const Read whole = readWithPieces(input, 0);
    for (int round = 0; round < 2; ++round) {
        // Round 0 feeds one byte at a time; round 1 uses a size from 2 to 64 drawn from the input.
        const int piece = round == 0 ? 1 : int(choose.between(2, 64));
        const Read cut = readWithPieces(input, piece);
        FUZZ_CHECK(cut.ok == whole.ok);
        if (whole.ok) {
            FUZZ_CHECK(sameRequest(cut.request, whole.request));
            FUZZ_CHECK(cut.remaining == whole.remaining);
        }
    }

    BaseEnvironmentInputs in;
    in.processEnvironment = {"PATH=C:\\Windows", "CVDIR=C:\\cv"};
    in.docroot = "C:\\www";
    in.serverText = "Corvane";
    const StringList base = buildBaseEnvironment(in);
    if (whole.ok) {
        checkRequest(whole.request);
        FUZZ_CHECK(whole.remaining <= size);
        checkEnvironment(base, whole.request.path, whole.request.headers, whole.request.method);
    }
    // The raw input serves as the header block of a POST, so the environment rules see arbitrary
    // bytes even when readRequest fails.
    checkEnvironment(base, "x.php?a=b", input, kMethodPost);
    return 0;
}
