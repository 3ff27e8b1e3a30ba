// The TLS algorithms a VPN server's ALGORITHMS allow, as the platform's algorithm
// identifiers: the list its TLS credentials are restricted to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpnserver {

constexpr uint32_t kAlgRsaSignature = 0x2400;
constexpr uint32_t kAlgRsaKeyExchange = 0xA400;
constexpr uint32_t kAlgRc4 = 0x6801;
constexpr uint32_t kAlg3Des = 0x6603;
constexpr uint32_t kAlgMd5 = 0x8003;
constexpr uint32_t kAlgSha1 = 0x8004;
// The size of the credentials' algorithm table.
constexpr size_t kMaxTlsAlgorithms = 20;

// Empty names: no restriction (empty list). Otherwise RSA signature and RSA key
// exchange, then per name in order "RC4", "3DES", "MD5", "SHA1"; other names are
// skipped, a name given twice counts once, and the list never outgrows the table.
std::vector<uint32_t> tlsAlgorithmsFor(const std::vector<std::string>& names);

}  // namespace vpnserver
