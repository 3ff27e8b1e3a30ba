/*
 * Hands out staged network bytes in caller-sized pieces, and reads the network again only when
 * none remain, so one block-sized read can feed several smaller receive-space fills.
 */
#include "core/tls/TlsInbound.h"

#include <cstring>

int TlsInbound::read(ByteSource& source, char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    if (count_ == 0) {
        if (!block_) block_.reset(new char[kBlock]);
        int r = source.readSome(block_.get(), kBlock);
        if (r < 1) return r;
        start_ = 0;
        count_ = r > kBlock ? kBlock : r;
    }
    int n = length < count_ ? length : count_;
    std::memcpy(buffer, block_.get() + start_, size_t(n));
    start_ += n;
    count_ -= n;
    if (count_ == 0) start_ = 0;
    return n;
}
