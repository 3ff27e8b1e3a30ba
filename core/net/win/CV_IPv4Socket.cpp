#include "core/net/win/CV_IPv4Socket.h"

#include <cstring>
#include <ctime>

#include "core/net/NetworkCid.h"
#include "core/net/TextLineReader.h"

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// Copies at most size-1 characters and always terminates.
void copyBounded(char* dst, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

class SocketLines : public LineSource {
public:
    explicit SocketLines(AbSocket& socket) : socket_(socket) {}
    int readLine(char* buffer, int size) override { return socket_.readLine(buffer, size); }

private:
    AbSocket& socket_;
};

}  // namespace

void CV_IPv4Socket::afterSend(const char*, int, int) { lastTransfer_ = nowSeconds(); }

void CV_IPv4Socket::afterRecv(char*, int, int) { lastTransfer_ = nowSeconds(); }

void CV_IPv4Socket::setFlags(uint32_t flags) {
    AbSocketSsl::setFlags(flags | (this->flags() & kNonBlocking));
}

AbSocket* CV_IPv4Socket::create(int type, SOCKET socket, uint32_t flags) {
    return new CV_IPv4Socket(type, socket, flags);
}

void CV_IPv4Socket::setServiceName(const char* text) {
    copyBounded(serviceName_, sizeof serviceName_, text);
}

void CV_IPv4Socket::setUserName(const char* text) {
    copyBounded(userName_, sizeof userName_, text);
}

int CV_IPv4Socket::readTextLine(RcString& out, int limit, int mode) {
    if (limit < 0) {
        out.clear();
        return kTextLineBadLimit;
    }
    const bool checkChars = networkEnableCid() != 0;
    SocketLines lines(*this);
    return readTextLineFrom(lines, out, limit, mode, checkChars);
}
