#include "vpn/tunnel/TestPage.h"

#include <vector>

#include "core/net/TextLineReader.h"

namespace tunnel {

namespace {

std::string buildAnswer() {
    const std::string body =
        "<html><body><h1>Corvane VPN</h1><p>Your VPN client is correctly installed and working.</p></body></html>\r\n";
    return "HTTP/1.1 200 Ok\r\n"
           "Server: CorvaneVpn client test server\r\n"
           "Cache-Control: no-cache, no-store, must-revalidate\r\n"
           "Connection: close\r\n"
           "Content-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

const std::string& testPageAnswer() {
    static const std::string answer = buildAnswer();
    return answer;
}

bool readTestRequest(LineSource& source) {
    std::vector<char> line(kTestRequestLineLimit + 1);
    for (;;) {
        const int n = source.readLine(line.data(), int(line.size()));
        if (n < 1) return false;
        const bool whole = line[size_t(n) - 1] == '\n';
        if (!whole && n >= kTestRequestLineLimit) return false;
        if (whole && (n == 1 || (n == 2 && line[0] == '\r'))) return true;
    }
}

}  // namespace tunnel
