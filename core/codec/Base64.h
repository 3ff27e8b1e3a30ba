#pragma once
// Base64 (standard alphabet, "=" padding). The encoder writes one line without wrapping,
// followed by CR LF and a terminating NUL.
#include <cstddef>

class RcString;

// Bytes base64Encode needs for `length` input bytes: the characters, CR, LF and the NUL.
size_t base64EncodedSize(size_t length);

// Encodes into output[outputSize]. Returns the characters written (CR LF included, NUL
// excluded), or 0 when the output buffer is too small (it then holds an empty text).
size_t base64Encode(const void* data, size_t length, char* output, size_t outputSize);
// The same, as a string.
RcString base64Encode(const void* data, size_t length);

// Decodes groups of four characters until NUL, CR or LF before a group. Whitespace is not
// skipped. Returns the decoded byte count; 0 for empty or invalid input, and 0 when the
// result (plus the NUL with `terminate`) does not fit output[outputSize]: nothing is ever
// written past the buffer.
size_t base64Decode(const char* text, void* output, size_t outputSize, bool terminate);
