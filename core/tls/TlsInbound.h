// Encrypted input read from the network in large blocks. A TLS session can take at most
// its receive space at a time (less than two full records); reading the network only that
// much would cost one network call per record, so whole blocks are read here and handed
// to the receive space as it has room.
#pragma once

#include <memory>

#include "core/net/ReadBuffer.h"

class TlsInbound {
public:
    static constexpr int kBlock = 128 * 1024;

    // Up to `length` bytes: those already read first, else one read of up to a whole
    // block from `source` (its result when below 1).
    int read(ByteSource& source, char* buffer, int length);
    // Bytes read from the network and not yet handed out.
    int staged() const { return count_; }

private:
    std::unique_ptr<char[]> block_;
    int start_ = 0;
    int count_ = 0;
};
