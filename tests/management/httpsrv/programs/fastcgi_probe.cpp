// A FastCGI responder for the HTTP server's tests. It accepts on what it is given as its
// standard input: a named pipe's server end (ConnectNamedPipe) or a listening socket, and
// serves requests one after another on a connection, as long as the server keeps it. What it answers is chosen by QUERY_STRING:
//   (empty)  "pid=<process> uses=<requests served> stdin=<bytes> stdinrecords=<records>
//            emptystdin=<1 when the input ended with an empty record> params=<bytes>"
//   hello    a Content-type header and "hello"
//   status   a Status header for 404
//   method   its REQUEST_METHOD in an X-Method header, and a body
//   listener what it accepts on: "pipe", or "socket:<port>" for a listening socket
//   stderr   its text through a STDERR record
//   noend    a header that never ends, then the end of the request
//   bighead  300 KB of header lines without the empty line, then nothing, never ending
//   exit     ends the process without an answer
//   hang     writes nothing and never ends
//   cut      a Content-type header and "partial", then nothing more, never ending
//   cutexit  the same, then ends the process
//   noread   reads none of its input after the parameters, and never ends
//   exitearly ends the process once it has the parameters, before reading the input
//   slow     waits 1.5 s first
//   sleep=N  waits N ms first, then answers as for an empty query
//   big=N    a body of N bytes
//   param=N  the length of parameter N's value
//   handles=A,B,...  for each handle value (decimal) what it is in this process:
//            "socket:<port>" (bound to that local port), "pipe" (written to: "leak"),
//            "handle" (something else), "none" (no such handle); "own" for this
//            program's own listening and accepted sockets
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The connection being served: a socket, or the pipe's server end when g_pipe is set.
HANDLE g_pipe = nullptr;

bool readAll(SOCKET s, char* p, int n) {
    while (n > 0) {
        int r = 0;
        if (g_pipe) {
            DWORD got = 0;
            if (!::ReadFile(g_pipe, p, static_cast<DWORD>(n), &got, nullptr)) return false;
            r = static_cast<int>(got);
        } else {
            r = ::recv(s, p, n, 0);
        }
        if (r <= 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

bool sendAll(SOCKET s, const std::string& data) {
    const char* p = data.data();
    int n = static_cast<int>(data.size());
    while (n > 0) {
        int r = 0;
        if (g_pipe) {
            DWORD put = 0;
            if (!::WriteFile(g_pipe, p, static_cast<DWORD>(n), &put, nullptr)) return false;
            r = static_cast<int>(put);
        } else {
            r = ::send(s, p, n, 0);
        }
        if (r <= 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

std::string record(int type, const std::string& content) {
    std::string h(8, '\0');
    h[0] = 1;
    h[1] = static_cast<char>(type);
    h[3] = 1;
    h[4] = static_cast<char>(content.size() >> 8);
    h[5] = static_cast<char>(content.size() & 0xFF);
    return h + content;
}

size_t readLength(const std::string& s, size_t& at) {
    unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 128) {
        ++at;
        return b;
    }
    size_t n = (size_t(b & 0x7F) << 24) | (size_t(static_cast<unsigned char>(s[at + 1])) << 16) |
               (size_t(static_cast<unsigned char>(s[at + 2])) << 8) | static_cast<unsigned char>(s[at + 3]);
    at += 4;
    return n;
}

std::map<std::string, std::string> decodeParams(const std::string& stream) {
    std::map<std::string, std::string> params;
    size_t at = 0;
    while (at < stream.size()) {
        size_t nameLength = readLength(stream, at);
        size_t valueLength = readLength(stream, at);
        params[stream.substr(at, nameLength)] = stream.substr(at + nameLength, valueLength);
        at += nameLength + valueLength;
    }
    return params;
}

int g_uses = 0;
SOCKET g_listener = INVALID_SOCKET;

std::string handleReport(const std::string& values, SOCKET accepted) {
    std::string report;
    size_t at = 0;
    while (at < values.size()) {
        size_t comma = values.find(',', at);
        if (comma == std::string::npos) comma = values.size();
        const std::string text = values.substr(at, comma - at);
        at = comma + 1;
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        const SOCKET s = static_cast<SOCKET>(value);
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
        std::string what;
        sockaddr_in local{};
        int length = sizeof local;
        DWORD flags = 0;
        if (s == g_listener || s == accepted || h == g_pipe) {
            what = "own";
        } else if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            what = "socket:" + std::to_string(ntohs(local.sin_port));
        } else if (::GetFileType(h) == FILE_TYPE_PIPE) {
            DWORD written = 0;
            ::WriteFile(h, "leak", 4, &written, nullptr);
            what = "pipe";
        } else if (::GetHandleInformation(h, &flags)) {
            what = "handle";
        } else {
            what = "none";
        }
        report += (report.empty() ? "" : " ") + text + "=" + what;
    }
    return report;
}

// One request; false when the connection ended.
bool serve(SOCKET s) {
    std::string params;
    size_t stdinBytes = 0;
    int stdinRecords = 0;
    bool emptyStdin = false;
    bool paramsDone = false;
    for (;;) {
        unsigned char h[8];
        if (!readAll(s, reinterpret_cast<char*>(h), 8)) return false;
        const int type = h[1];
        const int length = (h[4] << 8) | h[5];
        std::string content(size_t(length) + h[6], '\0');
        if (!content.empty() && !readAll(s, &content[0], static_cast<int>(content.size()))) return false;
        content.resize(size_t(length));
        if (type == 4) {
            if (length == 0) {
                paramsDone = true;
                const std::string query = decodeParams(params)["QUERY_STRING"];
                if (query == "noread") ::Sleep(INFINITE);
                if (query == "exitearly") ::ExitProcess(5);
            } else {
                params += content;
            }
        } else if (type == 5) {
            ++stdinRecords;
            stdinBytes += content.size();
            if (length == 0) {
                emptyStdin = true;
                break;
            }
        }
    }
    if (!paramsDone) return false;
    ++g_uses;
    std::map<std::string, std::string> p = decodeParams(params);
    const std::string query = p["QUERY_STRING"];
    std::string out;
    int stream = 6;
    if (query == "exit") ::ExitProcess(3);
    if (query == "hang") ::Sleep(INFINITE);
    if (query == "cut" || query == "cutexit") {
        if (!sendAll(s, record(6, "Content-type: text/plain\r\n\r\npartial"))) return false;
        if (query == "cut") ::Sleep(INFINITE);
        // Everything written is read before the end.
        if (g_pipe) ::FlushFileBuffers(g_pipe);
        ::ExitProcess(4);
    }
    if (query == "slow") ::Sleep(1500);
    if (query.compare(0, 6, "sleep=") == 0) ::Sleep(static_cast<DWORD>(std::strtoul(query.c_str() + 6, nullptr, 10)));
    if (query == "hello") {
        out = "Content-type: text/plain\r\n\r\nhello";
    } else if (query == "listener") {
        std::string what = "pipe";
        sockaddr_in local{};
        int length = sizeof local;
        if (!g_pipe && ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            what = "socket:" + std::to_string(ntohs(local.sin_port));
        out = "Content-type: text/plain\r\n\r\n" + what;
    } else if (query == "method") {
        out = "X-Method: " + p["REQUEST_METHOD"] + "\r\nContent-type: text/plain\r\n\r\nbody of method";
    } else if (query == "status") {
        out = "Status: 404 Not Found\r\nContent-type: text/plain\r\n\r\ngone";
    } else if (query == "stderr") {
        out = "Content-type: text/plain\r\n\r\nfrom stderr";
        stream = 7;
    } else if (query == "bighead") {
        const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
        std::string lines;
        for (int i = 0; i < 300; ++i) lines += line;
        std::string records;
        for (size_t at = 0; at < lines.size(); at += 30000) records += record(6, lines.substr(at, 30000));
        sendAll(s, records);
        ::Sleep(INFINITE);
    } else if (query.compare(0, 4, "big=") == 0) {
        const std::string body = "Content-type: application/octet-stream\r\n\r\n" +
                                 std::string(std::strtoul(query.c_str() + 4, nullptr, 10), 'b');
        std::string records;
        for (size_t at = 0; at < body.size(); at += 30000) records += record(6, body.substr(at, 30000));
        records += record(6, "");
        records += record(3, std::string(8, '\0'));
        return sendAll(s, records);
    } else if (query == "noend") {
        out = "X-Never: ends\r\n";
    } else if (query.compare(0, 8, "handles=") == 0) {
        out = "Content-type: text/plain\r\n\r\n" + handleReport(query.substr(8), s);
    } else if (query.compare(0, 6, "param=") == 0) {
        out = "Content-type: text/plain\r\n\r\n" + std::to_string(p[query.substr(6)].size());
    } else {
        out = "Content-type: text/plain\r\n\r\npid=" + std::to_string(::GetCurrentProcessId()) +
              " uses=" + std::to_string(g_uses) + " stdin=" + std::to_string(stdinBytes) +
              " stdinrecords=" + std::to_string(stdinRecords) + " emptystdin=" + (emptyStdin ? "1" : "0") +
              " params=" + std::to_string(params.size());
    }
    std::string reply;
    for (size_t at = 0; at < out.size(); at += 1000) reply += record(stream, out.substr(at, 1000));
    reply += record(stream, "");
    reply += record(3, std::string(8, '\0'));
    return sendAll(s, reply);
}

}  // namespace

int main() {
    WSADATA data;
    if (::WSAStartup(0x0202, &data) != 0) return 1;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // A socket reports its file type as a pipe too: only a named pipe answers this.
    DWORD pipeFlags = 0;
    if (::GetNamedPipeInfo(input, &pipeFlags, nullptr, nullptr, nullptr) && (pipeFlags & PIPE_SERVER_END)) {
        g_pipe = input;
        for (;;) {
            if (!::ConnectNamedPipe(g_pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 2;
            while (serve(INVALID_SOCKET)) {
            }
            if (!::DisconnectNamedPipe(g_pipe)) return 2;
        }
    }
    g_listener = reinterpret_cast<SOCKET>(input);
    for (;;) {
        SOCKET s = ::accept(g_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) return 2;
        while (serve(s)) {
        }
        ::closesocket(s);
    }
}
