// Names of the certificate error codes that chain verification reports.
#pragma once

#include <cstdint>

// "CERT_E_EXPIRED" ... "CERT_E_WRONG_USAGE", "TRUST_E_FAIL"; "(unknown)" for any other.
const char* certErrorName(uint32_t code);

namespace certerror {
constexpr uint32_t kMalformed = 0x800B0108;
constexpr uint32_t kUntrustedRoot = 0x800B0109;
constexpr uint32_t kRevocationFailure = 0x800B010E;
constexpr uint32_t kNameMismatch = 0x800B010F;
}  // namespace certerror
