// Bytes from the operating system's random source (salts must not be guessable).
#pragma once

#include <cstddef>
#include <cstdint>

// Fills buf[0..len) with random bytes; false when the source failed.
// Windows: BCryptGenRandom (win/SystemRandomWin.cpp); elsewhere std::random_device.
bool systemRandomBytes(void* buf, size_t len);
