#include "vpn/tunnel/win/TunnelTls.h"

#include <cstring>

namespace tunnel {

bool PlainTunnelTls::handshake(AbSocket&, const char*) {
    status_ = kTlsOk;
    return true;
}

int PlainTunnelTls::receiveSpace(char** pointer) {
    *pointer = area_.data() + held_;
    return kAreaSize - held_;
}

uint32_t PlainTunnelTls::decrypt(const char* data, int length, char** plaintext, int* plainLength) {
    if (length > 0) {
        if (length > kAreaSize - held_) return status_ = 0x80090321;  // larger than the room given
        if (data && data != area_.data() + held_) std::memmove(area_.data() + held_, data, size_t(length));
        held_ += length;
    }
    if (held_ == 0) return kTlsIncompleteMessage;
    *plaintext = area_.data();
    *plainLength = held_;
    held_ = 0;  // the caller consumes the plain text before the next receive
    return kTlsOk;
}

bool PlainTunnelTls::encrypt(const char* data, int length, const char** record, int* recordLength) {
    *record = data;
    *recordLength = length;
    return true;
}

}  // namespace tunnel
