// MD5 digests as 32 upper-case hexadecimal digits.
#pragma once

#include <cstddef>

// Digest of a memory block; out receives 32 digits and a NUL. Always true.
bool md5Hex(const void* data, size_t length, char out[33]);
// Digest of a whole file read in 4096-byte blocks; false (out left empty) when the file
// cannot be opened or a read fails.
bool fileMd5Hex(const char* path, char out[33]);
// The 16 digest bytes as hexadecimal text ("%02X" per byte).
void digestToHex(const unsigned char digest[16], char out[33]);
