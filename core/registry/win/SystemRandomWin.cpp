/*
 * Fills a caller's buffer with random bytes from the system's preferred generator.
 */
#include "core/registry/SystemRandom.h"

#include <windows.h>
#include <bcrypt.h>

bool systemRandomBytes(void* buf, size_t len) {
    // Longer lengths cannot pass as a ULONG, so they fail instead of being cut short.
    if (len > 0xFFFFFFFFu) return false;
    NTSTATUS st = ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(len),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return st >= 0;
}
