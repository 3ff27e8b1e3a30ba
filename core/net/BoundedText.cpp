/*
 * Copies text from a fixed record array, reading no further than the smaller of the declared
 * length and the capacity, and stopping at the first NUL inside that span.
 */
#include "core/net/BoundedText.h"

#include <cstring>

std::string boundedText(const char* text, size_t declared, size_t capacity) {
    const size_t limit = declared < capacity ? declared : capacity;
    const void* nul = std::memchr(text, '\0', limit);
    return std::string(text, nul ? size_t(static_cast<const char*>(nul) - text) : limit);
}
