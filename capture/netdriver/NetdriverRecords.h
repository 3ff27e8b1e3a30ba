// The records that pass between the capture layer and a packet driver, and the byte
// forms in which the kernel driver reads them: interface captures, capture rules, NAT
// entries and their keys, translations, and the driver requests that carry them. Every
// address is an IPv4 address in network byte order and every port a 16-bit value in
// network byte order, as they stand in packets; other numbers are in the machine's order.
// Encoders write every byte of their record (reserved bytes zero); decoders read nothing
// past the length they are given and refuse a short one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netdriver {

// Control codes of the WFP driver's device (device type 0x12).
constexpr uint32_t kIoctlGetInstance = 0x122402;
constexpr uint32_t kIoctlCloseInstance = 0x122405;
constexpr uint32_t kIoctlApplyCapture = 0x12240a;
constexpr uint32_t kIoctlUnapplyCapture = 0x12240d;
constexpr uint32_t kIoctlAddCapture = 0x122416;
constexpr uint32_t kIoctlRemoveCapture = 0x122419;
constexpr uint32_t kIoctlSendPacket = 0x122425;
constexpr uint32_t kIoctlOpenEvent = 0x122429;
constexpr uint32_t kIoctlCloseEvent = 0x12242d;
constexpr uint32_t kIoctlLookupOriginal = 0x122435;
constexpr uint32_t kIoctlSetTranslation = 0x122439;
constexpr uint32_t kIoctlCreateReverseNat = 0x12243e;
constexpr uint32_t kIoctlPopQueued = 0x122444;

constexpr uint16_t kRequestMagic = 0xDAD1;
constexpr uint16_t kRequestVersion = 1;
// Request sizes: the usual one, instance open and close, addCapture, applyCapture.
constexpr size_t kRequestBytes = 24;
constexpr size_t kInstanceRequestBytes = 32;
constexpr size_t kAddCaptureRequestBytes = 80;
constexpr size_t kApplyCaptureRequestBytes = 112;

constexpr size_t kInterfaceCaptureBytes = 56;
constexpr size_t kCaptureRuleBytes = 76;
constexpr size_t kNatEntryBytes = 88;
constexpr size_t kNatKeyBytes = 16;       // {A, B, port A, port B, protocol} as a C structure lays them out
constexpr size_t kTranslationBytes = 12;  // {u16 kind, u32 address, u16 port} likewise
constexpr size_t kPacketInfoWords = 8;    // word 0 interface index, word 3 direction
constexpr size_t kQueuedPacketBytes = 1500;

// Rule actions.
constexpr uint16_t kActionPass = 1;
constexpr uint16_t kActionRedirect = 4;    // destination becomes target address and port
constexpr uint16_t kActionTranslate = 5;   // source becomes target address and port
constexpr uint16_t kActionQueue = 7;       // the packet goes to the user-mode queue `target`

// Translation kinds of a NAT entry.
constexpr uint8_t kTranslateDestination = 4;
constexpr uint8_t kTranslateSource = 5;

// Directions of a queued packet.
constexpr int32_t kInbound = 1;
constexpr int32_t kOutbound = 2;

}  // namespace netdriver

// What traffic of one interface the driver captures.
struct InterfaceCapture {
    uint32_t captForward = 0;   // forwarded traffic (0/1)
    uint32_t captIn = 0;        // inbound traffic
    uint32_t capOut = 0;        // outbound traffic
    uint32_t interfaceId = 0;   // interface index
    uint32_t protocols = 0;     // 0 all; bit 0 TCP, bit 1 UDP, bit 2 all IP
    uint64_t instance = 0;      // the instance that added it (user-mode drivers)
};

// A capture rule of one layer.
struct CaptureRule {
    uint32_t source = 0;
    uint32_t sourceMask = 0;
    uint32_t destination = 0;
    uint32_t destinationMask = 0;
    uint8_t sourceNegated = 0;
    uint8_t destinationNegated = 0;
    uint8_t protocol = 0;            // 0 any, 1 ICMP, 6 TCP, 17 UDP
    uint32_t interfaceIndex = 0;     // 0 any
    uint16_t sourcePortLow = 0;      // ICMP: the low byte is the type (255 any)
    uint16_t sourcePortHigh = 0;
    uint16_t destinationPortLow = 0; // ICMP: the low byte is the code (255 any)
    uint16_t destinationPortHigh = 0;
    uint16_t connectionOpening = 0;  // 1: only TCP segments with SYN and without ACK
    uint16_t action = 0;
    uint32_t target = 0;             // address, or queue id for action 7
    uint16_t targetPort = 0;
    uint64_t layer = 0;              // filled by user-mode drivers
};

// One connection as the driver sees it: the first packet's ends A (source) and B
// (destination: the original destination), and its translation.
struct NatEntry {
    int32_t refCount = 0;
    int64_t lastUse = 0;             // seconds since 1970
    uint32_t protocol = 0;
    uint32_t addressA = 0;
    uint32_t addressB = 0;
    uint16_t portA = 0;
    uint16_t portB = 0;
    uint8_t kind = 0;                // translation kind (4 destination, 5 source)
    uint8_t kindCopy = 0;
    uint32_t translatedAddress = 0;
    uint16_t translatedPort = 0;
    // Kept by user-mode drivers: the injection interface of each direction.
    uint32_t reverseInterface = 0;
    uint32_t forwardInterface = 0;
    uint8_t reverseInbound = 0;
    uint8_t forwardInbound = 0;
};

// The key under which a NAT entry is found or made.
struct NatKey {
    uint32_t addressA = 0;
    uint32_t addressB = 0;
    uint16_t portA = 0;
    uint16_t portB = 0;
    uint16_t protocol = 0;
};

// A translation set on an entry.
struct Translation {
    uint16_t kind = 0;
    uint32_t address = 0;
    uint16_t port = 0;
};

// The header of every driver request.
struct DriverRequest {
    uint32_t layer = 0;
    int32_t queueId = 0;
    uint64_t argument = 0;   // a record's address, an id, or an event handle
};

// A captured packet handed to the VPN engine.
struct QueuedPacket {
    QueuedPacket* next = nullptr;
    int32_t interfaceIndex = -1;     // -1 when unknown
    int32_t direction = 0;           // netdriver::kInbound or kOutbound
    std::vector<uint8_t> buffer;
    int length = 0;                  // bytes of the packet in the buffer
};

void encodeInterfaceCapture(const InterfaceCapture& record, uint8_t (&out)[netdriver::kInterfaceCaptureBytes]);
bool decodeInterfaceCapture(const uint8_t* bytes, size_t length, InterfaceCapture& record);
void encodeCaptureRule(const CaptureRule& record, uint8_t (&out)[netdriver::kCaptureRuleBytes]);
bool decodeCaptureRule(const uint8_t* bytes, size_t length, CaptureRule& record);
void encodeNatEntry(const NatEntry& record, uint8_t (&out)[netdriver::kNatEntryBytes]);
bool decodeNatEntry(const uint8_t* bytes, size_t length, NatEntry& record);
void encodeNatKey(const NatKey& key, uint8_t (&out)[netdriver::kNatKeyBytes]);
bool decodeNatKey(const uint8_t* bytes, size_t length, NatKey& key);
void encodeTranslation(const Translation& t, uint8_t (&out)[netdriver::kTranslationBytes]);
bool decodeTranslation(const uint8_t* bytes, size_t length, Translation& t);

// Writes the request header into the first 24 bytes of `out` and zeroes the rest of its
// `size` bytes (size at least 24).
void encodeRequest(const DriverRequest& request, uint8_t* out, size_t size);
// False when the bytes are fewer than 24 or do not begin with the magic and version.
bool decodeRequest(const uint8_t* bytes, size_t length, DriverRequest& request);

// The argument forms: a 32-bit id widened by sign extension; a pointer or handle whole.
inline uint64_t idArgument(int32_t id) { return static_cast<uint64_t>(static_cast<int64_t>(id)); }
inline uint64_t pointerArgument(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
