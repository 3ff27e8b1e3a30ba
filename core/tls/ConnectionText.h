// The description of a TLS connection written after a handshake ("Protocol: ..., Cipher:
// ..., Hash: ..., Key exchange: ...") from the connection's numeric attributes.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

struct TlsConnectionInfo {
    uint32_t protocol = 0;
    uint32_t cipher = 0;
    uint32_t cipherBits = 0;
    uint32_t hash = 0;
    uint32_t hashBits = 0;
    uint32_t exchange = 0;
    uint32_t exchangeBits = 0;
};

RcString describeConnectionText(const TlsConnectionInfo& info);
