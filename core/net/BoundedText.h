// Text held in a fixed array of a system record, which need not end in a NUL: read no
// further than the array and than the length the record declares for it.
#pragma once

#include <cstddef>
#include <string>

// The bytes of `text` up to `declared` (cut to `capacity`, the array's size) and no
// further than a NUL within them.
std::string boundedText(const char* text, size_t declared, size_t capacity);
