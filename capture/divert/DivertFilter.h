// The divert filter language and its compiler. A filter is tests joined by "and"/"&&" and
// "or"/"||" ("and" binds tighter), negated by "not"/"!", grouped by parentheses, and
// chosen by "cond ? a : b". A test is a field alone (true when the field is not 0) or a
// field compared with a value by "==" (also "="), "!=", "<", "<=", ">", ">=". Values are
// decimal or "0x" hexadecimal numbers of at most 32 bits, dotted IPv4 addresses and IPv6
// addresses with ":". Limits: 382 tokens, 31 characters a word (field, number or address),
// and 510 nodes in the parsed expression (a test is three: field, value and comparison; a
// joint, negation or choice is one). A filter over any limit is refused, never cut.
//
// The compiled object is a run of 22-byte instructions, each one comparison of a field
// with a value, with where to go on success and on failure:
//   offset 0  u8   field (DivertField)
//   offset 1  u8   test (DivertTest)
//   offset 2  u16  on success: a later instruction, kAccept or kReject (little-endian)
//   offset 4  u16  on failure: likewise
//   offset 6  16   value: four little-endian 32-bit words, the least significant first
// Execution starts at instruction 0 and only ever jumps forward. A field whose header the
// packet lacks fails its test whatever the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace divert {

constexpr size_t kMaxFilterTokens = 382;
constexpr size_t kMaxWordLength = 31;
constexpr size_t kNodeBytes = 24;
constexpr size_t kNodeArea = 12256;
constexpr size_t kMaxFilterNodes = kNodeArea / kNodeBytes;   // 510
constexpr size_t kInstructionBytes = 22;
constexpr uint16_t kAccept = 0xFFFE;
constexpr uint16_t kReject = 0xFFFF;

}  // namespace divert

enum class DivertField : uint8_t {
    True, False, Outbound, Inbound, IfIdx, SubIfIdx,
    Ip, Ipv6, Icmp, Icmpv6, Tcp, Udp,
    IpHdrLength, IpTos, IpLength, IpId, IpDf, IpMf, IpFragOff, IpTtl, IpProtocol, IpChecksum, IpSrcAddr, IpDstAddr,
    Ipv6TrafficClass, Ipv6FlowLabel, Ipv6Length, Ipv6NextHdr, Ipv6HopLimit, Ipv6SrcAddr, Ipv6DstAddr,
    IcmpType, IcmpCode, IcmpChecksum, IcmpBody,
    Icmpv6Type, Icmpv6Code, Icmpv6Checksum, Icmpv6Body,
    TcpSrcPort, TcpDstPort, TcpSeqNum, TcpAckNum, TcpHdrLength, TcpUrg, TcpAck, TcpPsh, TcpRst, TcpSyn, TcpFin,
    TcpWindow, TcpChecksum, TcpUrgPtr, TcpPayloadLength,
    UdpSrcPort, UdpDstPort, UdpLength, UdpChecksum, UdpPayloadLength,
    Count
};

enum class DivertTest : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Count };

// The field of a name as the language spells it (case is not significant); false when
// there is none.
bool divertFieldByName(const char* name, size_t length, DivertField& field);
// 128-bit fields: the IPv6 addresses.
bool divertFieldIsWide(DivertField field);
// Fields that only the network layer knows (the direction).
bool divertFieldNeedsDirection(DivertField field);

// Compiles `text` for the layer (0 network, 1 forward; the direction fields are refused at
// the forward layer). False, with the reason in `why` when given, for text that is not a
// filter or is over a limit; `object` is then untouched.
bool compileDivertFilter(const char* text, int layer, std::vector<uint8_t>& object, std::string* why = nullptr);
