// The divert library's reading of a captured packet: where its IPv4 or IPv6 headers lie
// (all within the bytes given, and for IPv4 as the packet checks of the capture layer read
// them), and the checksum helper under every set of flags, whose checksums an independent
// sum finds right, which touches no other byte and which sets the same again. The
// driver's request and packet address forms read back as written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/divert/DivertChecksums.h"
#include "capture/divert/DivertPacket.h"
#include "capture/divert/DivertRequest.h"
#include "capture/netdriver/PacketRewrite.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/InternetSum.h"

namespace {

using fuzz::addWords;
using fuzz::folded;

// Starts a transport checksum sum with the pseudo-header. For IPv4 that is source and destination
// (bytes 12 to 19); for IPv6 it is both 16-byte addresses (bytes 8 to 39). Then come the protocol
// and the transport length, split into two 16-bit words as a sum of words takes it: a length of
// 0x00010004 adds 1 and 4.
uint32_t pseudoHeader(const uint8_t* p, const DivertPacketView& v) {
    uint32_t sum = 0;
    if (v.ipv4) {
        sum = addWords(p + 12, 8, sum);
    } else {
        sum = addWords(p + 8, 32, sum);
        sum += uint32_t(v.transportLength >> 16);
    }
    return sum + v.protocol + uint32_t(v.transportLength & 0xFFFF);
}

// The view must hold together: exactly one family, lengths nested inside the bytes given, and the
// transport starting right after the IP headers. A recognized transport (at most one) must have a
// header of at least 8 bytes, with the payload filling the rest.
void checkView(const uint8_t* p, size_t length, const DivertPacketView& v) {
    FUZZ_CHECK(v.ipv4 != v.ipv6);
    FUZZ_CHECK(v.totalLength <= length);
    FUZZ_CHECK(v.ipHeaderLength <= v.totalLength);
    FUZZ_CHECK(v.transportOffset == v.ipHeaderLength);
    FUZZ_CHECK(v.transportOffset + v.transportLength == v.totalLength);
    const int transports = int(v.tcp) + int(v.udp) + int(v.icmp) + int(v.icmpv6);
    FUZZ_CHECK(transports <= 1);
    if (transports == 1) {
        FUZZ_CHECK(v.firstFragment && v.extensionsWhole);
        FUZZ_CHECK(v.transportHeaderLength >= 8 && v.transportHeaderLength <= v.transportLength);
        FUZZ_CHECK(v.payloadOffset == v.transportOffset + v.transportHeaderLength);
        FUZZ_CHECK(v.payloadOffset + v.payloadLength == v.totalLength);
        // TCP's data offset is the high nibble of byte 12, in 4-byte words: 0x50 gives 20.
        if (v.tcp) FUZZ_CHECK(v.transportHeaderLength == size_t(p[v.transportOffset + 12] >> 4) * 4);
    }
    // The capture layer's own IPv4 reader must agree field by field with this view.
    if (v.ipv4) {
        Ipv4View four;
        FUZZ_CHECK(readIpv4(p, length, four));
        FUZZ_CHECK(four.headerLength == v.ipHeaderLength && four.totalLength == v.totalLength &&
                   four.protocol == v.protocol && four.firstFragment == v.firstFragment);
    } else {
        // The IPv6 total is the fixed 40-byte header plus the payload length at bytes 4 and 5. The
        // IP header length also counts extension headers, so it is never under 40.
        FUZZ_CHECK(v.totalLength == 40 + size_t(loadBig16(p + 4)));
        FUZZ_CHECK(v.ipHeaderLength >= 40);
    }
}

// Works out on its own which checksums calculateChecksums should have set, then checks the count,
// the untouched bytes and the sums.
void checkChecksums(const uint8_t* data, size_t size, uint64_t flags) {
    DivertPacketView v;
    const bool whole = readDivertPacket(data, size, v);
    std::vector<uint8_t> packet(data, data + size);
    const unsigned set = calculateChecksums(packet.data(), packet.size(), flags);
    if (!whole) {
        FUZZ_CHECK(set == 0);
        FUZZ_CHECK(size == 0 || std::memcmp(packet.data(), data, size) == 0);
        return;
    }
    const bool replaceAll = !(flags & divert::kNoReplace);
    // Under kNoReplace only a field that reads 0 gets filled; otherwise every field is rewritten.
    const auto wanted = [&](size_t at) { return replaceAll || (data[at] == 0 && data[at + 1] == 0); };
    const bool ip = v.ipv4 && !(flags & divert::kNoIpChecksum) && wanted(10);
    size_t field = 0;
    bool transport = false;
    // A fragment gets no transport checksum.
    if (!v.fragment) {
        // Checksum offsets in the transport header: 2 for ICMP and ICMPv6, 16 for TCP, 6 for UDP.
        if (v.icmp && !(flags & divert::kNoIcmpChecksum)) field = 2;
        else if (v.icmpv6 && !(flags & divert::kNoIcmpv6Checksum)) field = 2;
        else if (v.tcp && !(flags & divert::kNoTcpChecksum)) field = 16;
        else if (v.udp && !(flags & divert::kNoUdpChecksum)) field = 6;
        transport = field != 0 && wanted(v.transportOffset + field);
    }
    FUZZ_CHECK(set == unsigned(ip) + unsigned(transport));
    // Every byte outside the fields that were set must be as given.
    for (size_t i = 0; i < size; ++i) {
        const bool ipField = ip && (i == 10 || i == 11);
        const bool transportField = transport && (i == v.transportOffset + field || i == v.transportOffset + field + 1);
        if (!ipField && !transportField) FUZZ_CHECK(packet[i] == data[i]);
    }
    if (ip) FUZZ_CHECK(folded(addWords(packet.data(), v.ipHeaderLength, 0)) == 0xFFFF);
    if (transport) {
        // ICMPv4 has no pseudo-header; ICMPv6, TCP and UDP start from it. A right checksum makes
        // the whole sum fold to 0xFFFF.
        const uint32_t start = v.icmp ? 0 : pseudoHeader(packet.data(), v);
        FUZZ_CHECK(folded(addWords(packet.data() + v.transportOffset, v.transportLength, start)) == 0xFFFF);
        // In UDP a checksum of 0 means none, so a set one must never read 0.
        if (v.udp) FUZZ_CHECK(packet[v.transportOffset + 6] != 0 || packet[v.transportOffset + 7] != 0);
    }
    // Set again, nothing changes.
    std::vector<uint8_t> again = packet;
    // After a full replacement, running again with replacement on sets the same count and leaves
    // the bytes alike. Under kNoReplace the first run may have left wrong fields, so nothing is
    // required.
    FUZZ_CHECK(calculateChecksums(again.data(), again.size(), flags & ~divert::kNoReplace) == set || !replaceAll);
    FUZZ_CHECK(again == packet || !replaceAll);
}

// A decoded request must encode back to the same kRequestBytes. A refusal needs a short input or a
// different leading 32-bit word.
void checkForms(const uint8_t* data, size_t size) {
    uint64_t argument = 0;
    if (decodeDivertRequest(data, size, argument)) {
        uint8_t out[divert::kRequestBytes];
        encodeDivertRequest(argument, out);
        FUZZ_CHECK(std::memcmp(out, data, sizeof out) == 0);
    } else {
        FUZZ_CHECK(size < divert::kRequestBytes || loadBig32(data) != 0x9B520400u);
    }
    DivertAddress address;
    // An address keeps 9 meaningful bytes and writes bytes 9 to 11 as 0. Decoding refuses only
    // inputs too short to hold one.
    if (decodeDivertAddress(data, size, address)) {
        uint8_t out[divert::kAddressBytes];
        encodeDivertAddress(address, out);
        FUZZ_CHECK(std::memcmp(out, data, 9) == 0);
        FUZZ_CHECK(out[9] == 0 && out[10] == 0 && out[11] == 0);
    } else {
        FUZZ_CHECK(size < divert::kAddressBytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    // The packet in a block of exactly its size.
    const std::vector<uint8_t> packet(data, data + size);
    DivertPacketView v;
    // A refused packet leaves the view with no family and a total length of 0.
    if (readDivertPacket(packet.data(), packet.size(), v)) checkView(packet.data(), packet.size(), v);
    else FUZZ_CHECK(!v.ipv4 && !v.ipv6 && v.totalLength == 0);

    // Three flag sets: replace everything, fill only zero fields, and a drawn value below 32, with
    // kNoReplace half the time.
    checkChecksums(packet.data(), packet.size(), 0);
    checkChecksums(packet.data(), packet.size(), divert::kNoReplace);
    checkChecksums(packet.data(), packet.size(), choose.below(32) | (choose.below(2) ? divert::kNoReplace : 0));
    checkForms(packet.data(), packet.size());
    return 0;
}
