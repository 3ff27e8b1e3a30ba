#include "management/httpsrv/win/PrivatePipe.h"

#include "core/registry/SystemRandom.h"

std::string unpredictablePipeName(const char* purpose) {
    unsigned char bytes[16];
    if (!systemRandomBytes(bytes, sizeof bytes)) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string name = std::string("\\\\.\\pipe\\cv-httpsrv-") + purpose + "-";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}
