// The wire between the divert library and the packet-divert driver: the control codes, the
// 12-byte request that each carries, and the packet address that receive fills and send
// reads. The request's argument is 64 bits: a number is sign-extended from 32 bits, the
// address of a caller's packet address travels whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace divert {

constexpr uint32_t kRequestMagic = 0x4529B;
constexpr size_t kRequestBytes = 12;   // {u32 magic, u64 argument}, packed

constexpr uint32_t kIoctlSetLayer = 0x12242d;      // argument: layer (sent only for layer 1)
constexpr uint32_t kIoctlSetFlags = 0x122435;      // argument: flags (only when not 0)
constexpr uint32_t kIoctlSetPriority = 0x122431;   // argument: priority + 32768 (only when not 0)
constexpr uint32_t kIoctlStartFilter = 0x122429;   // buffer: the compiled filter object
constexpr uint32_t kIoctlReceive = 0x122422;       // argument: address of the packet address
constexpr uint32_t kIoctlSend = 0x122425;          // argument: address of the packet address

constexpr int kLayerNetwork = 0;
constexpr int kLayerForward = 1;
constexpr int kPriorityLowest = -1000;
constexpr int kPriorityHighest = 1000;
constexpr int kPriorityBias = 32768;
constexpr uint64_t kFlagSniff = 1;
constexpr uint64_t kFlagDrop = 2;

constexpr uint8_t kOutbound = 0;
constexpr uint8_t kInbound = 1;

constexpr size_t kAddressBytes = 12;   // {u32 interface, u32 sub-interface, u8 direction, 3 reserved}

}  // namespace divert

// Where a packet was captured, or is to be injected. Its memory is the wire form: the
// driver reads and writes the caller's own object, whose address the request carries.
struct DivertAddress {
    uint32_t interfaceIndex = 0;
    uint32_t subInterfaceIndex = 0;
    uint8_t direction = divert::kOutbound;
    uint8_t reserved[3] = {};
};
static_assert(sizeof(DivertAddress) == divert::kAddressBytes, "the driver reads 12 bytes");

void encodeDivertRequest(uint64_t argument, uint8_t (&out)[divert::kRequestBytes]);
// False when fewer than 12 bytes or another magic.
bool decodeDivertRequest(const uint8_t* bytes, size_t length, uint64_t& argument);

void encodeDivertAddress(const DivertAddress& address, uint8_t (&out)[divert::kAddressBytes]);
bool decodeDivertAddress(const uint8_t* bytes, size_t length, DivertAddress& address);

// A 32-bit number as the request carries it.
inline uint64_t divertNumberArgument(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// The layer, priority and flags that open accepts: layer 0 or 1, priority -1000..1000,
// flags within bits 0 and 1 and not both.
bool divertParametersValid(int layer, int priority, uint64_t flags);
