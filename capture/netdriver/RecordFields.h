// Fields of a driver record at byte offsets, in the machine's order (the records hold
// addresses and ports already in network order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace recordfields {

template <typename T>
void put(uint8_t* out, size_t offset, T value) {
    std::memcpy(out + offset, &value, sizeof value);
}

template <typename T>
T get(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace recordfields
