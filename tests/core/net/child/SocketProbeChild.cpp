// Child program of the socket tests: finds which of the given handle values are sockets in
// this process (that is, which sockets it inherited from its parent).
//   socket_probe [VALUE...]   checks the values given; without any, reads them (decimal,
//                             blank-separated) from standard input until end of file.
// Writes one line "VALUE PORT" per bound socket found, PORT being its local port.
// Exits 0, or 2 when Winsock cannot be started.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string readInput() {
    std::string text;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

void writeOut(const std::string& text) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    size_t done = 0;
    while (done < text.size() &&
           ::WriteFile(out, text.data() + done, DWORD(text.size() - done), &written, nullptr) &&
           written > 0)
        done += written;
}

}  // namespace

int main(int argc, char** argv) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    std::vector<unsigned long long> values;
    for (int i = 1; i < argc; ++i) values.push_back(std::strtoull(argv[i], nullptr, 10));
    if (argc < 2) {
        std::string text = readInput();
        const char* p = text.c_str();
        char* end = nullptr;
        for (unsigned long long v = std::strtoull(p, &end, 10); end != p;
             v = std::strtoull(p, &end, 10)) {
            values.push_back(v);
            p = end;
        }
    }
    std::string found;
    for (unsigned long long v : values) {
        // Only a bound socket is sure to answer here (under Wine an inherited socket that
        // is not bound fails every query): the sockets looked for are all bound.
        sockaddr_in address{};
        int length = sizeof address;
        if (::getsockname(SOCKET(v), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found += std::to_string(v) + " " + std::to_string(ntohs(address.sin_port)) + "\n";
    }
    writeOut(found);
    ::WSACleanup();
    return 0;
}
