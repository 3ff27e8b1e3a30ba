// A CGI program for the HTTP server's tests; what it does is chosen by QUERY_STRING:
//   env       its environment block, one text a line, in the order it came
//   status    a Status header for 404 and another header
//   location  a Location header alone
//   method    its REQUEST_METHOD in an X-Method header, and a body
//   echo      reads its standard input to the end and answers its length and bytes
//   flood     writes its process id to flood.pid in its directory, then output without end
//   sleep=N   waits N ms, then the small page
//   nothing   no output at all
//   bodyonly  a body without a header
//   locationonly  a Location header whose lines end without the empty line
//   misbehave=MODE,TAG  writes its process id to TAG.pid in its directory, waits (at most
//             10 s) for TAG.go to appear there, then:
//             hang     writes nothing and never ends
//             bighead  writes 300 KB of header lines without the empty line, never ends
//             cut      writes a header and "partial", then nothing and never ends
//             trickle  writes a header, then "t" ten times 200 ms apart, and ends
//             flood    writes a header, then output without end
//   (other)   a small page
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void out(const std::string& text) {
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string variable(const char* name) {
    char value[4096];
    DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

}  // namespace

void misbehave(const std::string& how) {
    const size_t comma = how.find(',');
    const std::string mode = how.substr(0, comma);
    const std::string tag = comma == std::string::npos ? "x" : how.substr(comma + 1);
    if (FILE* f = std::fopen((tag + ".pid").c_str(), "wb")) {
        std::fprintf(f, "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
        std::fclose(f);
    }
    for (int i = 0; i < 1000 && ::GetFileAttributesA((tag + ".go").c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
    if (mode == "bighead") {
        const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
        std::string lines;
        for (int i = 0; i < 300; ++i) lines += line;
        out(lines);
    } else if (mode == "cut") {
        out("Content-type: text/plain\r\n\r\npartial");
    } else if (mode == "flood") {
        out("Content-type: application/octet-stream\r\n\r\n");
        const std::string block(65536, 'f');
        for (;;) out(block);
    } else if (mode == "trickle") {
        out("Content-type: text/plain\r\n\r\n");
        for (int i = 0; i < 10; ++i) {
            ::Sleep(200);
            out("t");
        }
        return;
    }
    ::Sleep(INFINITE);
}

int main() {
    const std::string query = variable("QUERY_STRING");
    if (query == "nothing") return 0;
    if (query == "bodyonly") {
        out("just a body");
        return 0;
    }
    if (query == "locationonly") {
        out("Location: /x\r\n");
        return 0;
    }
    if (query.compare(0, 10, "misbehave=") == 0) {
        misbehave(query.substr(10));
        return 0;
    }
    if (query == "env") {
        std::string text = "Content-type: text/plain\r\n\r\n";
        char* block = ::GetEnvironmentStringsA();
        for (const char* p = block; p && *p; p += std::strlen(p) + 1) text += std::string(p) + "\n";
        out(text);
        return 0;
    }
    if (query == "status") {
        out("Status: 404 Not Found\r\nX-Probe: 1\r\n\r\nmissing");
        return 0;
    }
    if (query == "method") {
        out("X-Method: " + variable("REQUEST_METHOD") + "\r\nContent-type: text/plain\r\n\r\nbody of method");
        return 0;
    }
    if (query == "location") {
        out("Location: /elsewhere\r\n\r\n");
        return 0;
    }
    if (query == "echo") {
        std::string body;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
            body.append(buffer, n);
        out("Content-type: text/plain\r\n\r\ngot " + std::to_string(body.size()) + ":" + body);
        return 0;
    }
    if (query == "flood") {
        FILE* f = std::fopen("flood.pid", "wb");
        if (f) {
            std::fprintf(f, "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
            std::fclose(f);
        }
        out("Content-type: application/octet-stream\r\n\r\n");
        const std::string block(65536, 'f');
        for (int i = 0; i < 100000; ++i) out(block);
        return 0;
    }
    if (query.compare(0, 6, "sleep=") == 0) ::Sleep(static_cast<DWORD>(std::strtoul(query.c_str() + 6, nullptr, 10)));
    out("Content-type: text/html\r\n\r\n<html><body>cgi page</body></html>");
    return 0;
}
