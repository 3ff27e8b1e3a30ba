// Security status codes of the TLS session as the rest of the system sees them (the
// values of the platform's SSPI codes, so that they travel unchanged in texts and logs).
#pragma once

#include <cstdint>

namespace tlsstatus {

constexpr uint32_t kOk = 0;
constexpr uint32_t kContinueNeeded = 0x00090312;        // handshake goes on
constexpr uint32_t kContextExpired = 0x00090317;        // the peer closed TLS
constexpr uint32_t kIncompleteCredentials = 0x00090320;
constexpr uint32_t kRenegotiate = 0x00090321;
constexpr uint32_t kIncompleteMessage = 0x80090318;     // more bytes are needed
constexpr uint32_t kNoMemory = 0x80090300;
constexpr uint32_t kInternalError = 0x80090304;
constexpr uint32_t kBufferTooSmall = 0x80090321;
constexpr uint32_t kWrongPrincipal = 0x80090322;
constexpr uint32_t kDecryptFailure = 0x80090330;
// The peer closed (or failed) before sending any handshake data.
constexpr uint32_t kNoHandshakeData = 0x80090399;

inline bool failed(uint32_t status) { return (status & 0x80000000u) != 0; }

}  // namespace tlsstatus
