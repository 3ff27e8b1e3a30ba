#include "core/net/TextLineReader.h"

#include <cstring>
#include <vector>

namespace {
constexpr int kFirstSize = 1024;   // first buffer when the limit is 0 or large
constexpr int kLimitedStep = 512;  // growth step under a limit
constexpr int kOpenStep = 256;     // growth step without a limit
}  // namespace

bool textLineByteAllowed(unsigned char c, int mode) {
    if (c == '\t' || c == '\n' || c == '\r') return true;
    if (mode == 0) return c >= 32 && c < 127;
    if (mode == 1) return c >= 32;
    return false;
}

int readTextLineFrom(LineSource& source, RcString& out, int limit, int mode, bool checkChars) {
    out.clear();
    if (limit < 0) return kTextLineBadLimit;
    // Room for `limit` bytes plus the line end, computed without overflow.
    const long long maxSize = limit ? static_cast<long long>(limit) + 2 : 0;
    int size = (limit != 0 && maxSize <= kFirstSize) ? int(maxSize) : kFirstSize;

    std::vector<char> buf(size_t(size) + 1);
    int used = 0;
    int last = 0;
    for (;;) {
        last = source.readLine(buf.data() + used, size - used);
        if (last < 1) break;
        if (last > size - used - 1) last = size - used - 1;   // never trust a count past the room
        if (checkChars) {
            for (int i = used; i < used + last; ++i)
                if (!textLineByteAllowed(static_cast<unsigned char>(buf[size_t(i)]), mode))
                    return kTextLineBadChar;
        }
        used += last;
        if (buf[size_t(used) - 1] == '\n') break;

        if (limit) {
            // Too long once the buffer has reached limit + 2 and cannot take another
            // byte plus its terminator.
            if (used >= maxSize || (size >= maxSize && size - used < 2)) return kTextLineTooLong;
            if (size - used < 2) {
                size = (maxSize - size < kLimitedStep + 1) ? int(maxSize) : size + kLimitedStep;
            }
        } else if (size - used < 2) {
            size += kOpenStep;
        }
        buf.resize(size_t(size) + 1);
    }
    if (last < 0) return last;
    if (used > 0) {
        out.setLength(used);   // byte-exact: a line may hold any byte when unchecked
        std::memcpy(out.buffer(), buf.data(), size_t(used));
    }
    return used;
}
