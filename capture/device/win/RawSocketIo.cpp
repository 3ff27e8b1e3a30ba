/*
 * Raw-socket calls go through a replaceable RawSocketIo kept in a process-wide atomic pointer,
 * where null means the Winsock implementation. setRawSocketIo returns the previous object, or the
 * system one when none was set, so passing that value back restores the earlier state.
 */
#include "capture/device/win/RawSocketIo.h"

#include <atomic>

namespace {

class SystemRawSocketIo : public RawSocketIo {
public:
    SOCKET open(int protocol) override { return ::socket(AF_INET, SOCK_RAW, protocol); }
    int setOption(SOCKET s, int level, int name, const char* value, int size) override {
        return ::setsockopt(s, level, name, value, size);
    }
    int sendTo(SOCKET s, const char* data, int size, const sockaddr_in& to) override {
        return ::sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void close(SOCKET s) override { ::closesocket(s); }
};

SystemRawSocketIo& systemIo() {
    // Never freed, so it outlives other statics.
    static SystemRawSocketIo& io = *new SystemRawSocketIo;
    return io;
}

std::atomic<RawSocketIo*> g_io{nullptr};

}  // namespace

RawSocketIo& rawSocketIo() {
    RawSocketIo* io = g_io.load();
    return io ? *io : systemIo();
}

RawSocketIo* setRawSocketIo(RawSocketIo* io) {
    RawSocketIo* previous = g_io.exchange(io);
    return previous ? previous : &systemIo();
}
