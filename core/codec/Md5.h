#pragma once
// MD5 message digest (RFC 1321): incremental context plus one-shot helper.
#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];      // A, B, C, D
    uint32_t count[2];      // message length in bits, low word first
    unsigned char buffer[64];
};

void md5Init(Md5Context& ctx);
void md5Update(Md5Context& ctx, const void* data, size_t len);
// Writes the 16-byte digest and wipes the context.
void md5Final(Md5Context& ctx, unsigned char digest[16]);

// Digest of one memory block.
void md5Digest(const void* data, size_t len, unsigned char digest[16]);
