/*
 * Runs compiled filter objects. divertFilterObjectValid checks every 22-byte instruction for a
 * known field and test, and checks that each jump goes strictly forward or ends the run.
 * divertFilterMatches repeats that check, reads the packet's header layout once with
 * readDivertPacket, then walks the instructions from 0. At each step it takes the field's value as
 * a 128-bit Wide, compares it with the instruction's value, and follows the success or failure
 * target until one is kAccept or kReject.
 */
#include "capture/divert/DivertFilterRun.h"

#include <cstring>

#include "capture/divert/DivertFilter.h"
#include "capture/divert/DivertPacket.h"

using namespace divert;

namespace {

// A 128-bit value as four 32-bit words; the zero initializer makes a default Wide equal 0.
struct Wide {
    uint32_t words[4] = {};   // least significant first
};

// -1, 0 or 1 as a is below, equal to or above b.
int compareWide(const Wide& a, const Wide& b) {
    // Compares from the most significant word down, so the first difference decides: a = {0,0,0,1}
    // against b = {5,0,0,0} gives 1 at i = 3 without reaching word 0.
    for (int i = 3; i >= 0; --i)
        if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
    return 0;
}

// Zero-extends, so a 32-bit field equals an instruction value only when that value's three upper
// words are 0.
Wide narrow(uint32_t v) {
    Wide w;
    w.words[0] = v;
    return w;
}

// The address's first four bytes become words[3], so addresses order as their 16 bytes read as one
// big-endian number.
Wide address128(const uint8_t* p) {
    Wide w;
    for (int k = 0; k < 4; ++k) w.words[3 - k] = loadBig32(p + 4 * k);
    return w;
}

// The field's value in the packet; false when the packet lacks its header.
bool fieldValue(DivertField f, const uint8_t* p, const DivertPacketView& v, const DivertAddress& a, Wide& out) {
    const uint8_t* t = p + v.transportOffset;
    switch (f) {
        case DivertField::True: out = narrow(1); return true;
        case DivertField::False: out = narrow(0); return true;
        case DivertField::Outbound: out = narrow(a.direction == kOutbound); return true;
        case DivertField::Inbound: out = narrow(a.direction == kInbound); return true;
        case DivertField::IfIdx: out = narrow(a.interfaceIndex); return true;
        case DivertField::SubIfIdx: out = narrow(a.subInterfaceIndex); return true;
        case DivertField::Ip: out = narrow(v.ipv4); return true;
        case DivertField::Ipv6: out = narrow(v.ipv6); return true;
        case DivertField::Icmp: out = narrow(v.icmp); return true;
        case DivertField::Icmpv6: out = narrow(v.icmpv6); return true;
        case DivertField::Tcp: out = narrow(v.tcp); return true;
        case DivertField::Udp: out = narrow(v.udp); return true;
        default: break;
    }
    // These ranges rely on DivertField keeping each protocol's fields together. The fixed offsets
    // stay within the 20 bytes readIpv4Header required before setting ipv4.
    if (f >= DivertField::IpHdrLength && f <= DivertField::IpDstAddr) {
        if (!v.ipv4) return false;
        const uint16_t fragment = loadBig16(p + 6);
        switch (f) {
            // The header length in 32-bit words as the packet holds it, e.g. 5 for a 20-byte
            // header, not in bytes.
            case DivertField::IpHdrLength: out = narrow(p[0] & 0x0F); break;
            case DivertField::IpTos: out = narrow(p[1]); break;
            case DivertField::IpLength: out = narrow(loadBig16(p + 2)); break;
            case DivertField::IpId: out = narrow(loadBig16(p + 4)); break;
            // Flags and offset share 16 bits: bit 14 is don't-fragment, bit 13 more-fragments, the
            // low 13 bits the offset.
            case DivertField::IpDf: out = narrow((fragment >> 14) & 1); break;
            case DivertField::IpMf: out = narrow((fragment >> 13) & 1); break;
            case DivertField::IpFragOff: out = narrow(fragment & 0x1FFF); break;
            case DivertField::IpTtl: out = narrow(p[8]); break;
            case DivertField::IpProtocol: out = narrow(p[9]); break;
            case DivertField::IpChecksum: out = narrow(loadBig16(p + 10)); break;
            case DivertField::IpSrcAddr: out = narrow(loadBig32(p + 12)); break;
            default: out = narrow(loadBig32(p + 16)); break;
        }
        return true;
    }
    if (f >= DivertField::Ipv6TrafficClass && f <= DivertField::Ipv6DstAddr) {
        if (!v.ipv6) return false;
        // The first word holds the version (4 bits), the traffic class (8 bits from bit 20) and
        // the flow label (the low 20 bits).
        const uint32_t first = loadBig32(p);
        switch (f) {
            case DivertField::Ipv6TrafficClass: out = narrow((first >> 20) & 0xFF); break;
            case DivertField::Ipv6FlowLabel: out = narrow(first & 0xFFFFF); break;
            case DivertField::Ipv6Length: out = narrow(loadBig16(p + 4)); break;
            case DivertField::Ipv6NextHdr: out = narrow(p[6]); break;
            case DivertField::Ipv6HopLimit: out = narrow(p[7]); break;
            case DivertField::Ipv6SrcAddr: out = address128(p + 8); break;
            default: out = address128(p + 24); break;
        }
        return true;
    }
    if (f >= DivertField::IcmpType && f <= DivertField::IcmpBody) {
        if (!v.icmp) return false;
        // Indexed by the field's distance from IcmpType, so Type, Code, Checksum and Body must
        // keep that order; Body is bytes 4 to 7, inside the 8 bytes that set icmp.
        const uint32_t values[] = {t[0], t[1], loadBig16(t + 2), loadBig32(t + 4)};
        out = narrow(values[int(f) - int(DivertField::IcmpType)]);
        return true;
    }
    if (f >= DivertField::Icmpv6Type && f <= DivertField::Icmpv6Body) {
        if (!v.icmpv6) return false;
        const uint32_t values[] = {t[0], t[1], loadBig16(t + 2), loadBig32(t + 4)};
        out = narrow(values[int(f) - int(DivertField::Icmpv6Type)]);
        return true;
    }
    if (f >= DivertField::TcpSrcPort && f <= DivertField::TcpPayloadLength) {
        if (!v.tcp) return false;
        const uint8_t flags = t[13];
        switch (f) {
            case DivertField::TcpSrcPort: out = narrow(loadBig16(t)); break;
            case DivertField::TcpDstPort: out = narrow(loadBig16(t + 2)); break;
            case DivertField::TcpSeqNum: out = narrow(loadBig32(t + 4)); break;
            case DivertField::TcpAckNum: out = narrow(loadBig32(t + 8)); break;
            case DivertField::TcpHdrLength: out = narrow(t[12] >> 4); break;
            case DivertField::TcpUrg: out = narrow((flags >> 5) & 1); break;
            case DivertField::TcpAck: out = narrow((flags >> 4) & 1); break;
            case DivertField::TcpPsh: out = narrow((flags >> 3) & 1); break;
            case DivertField::TcpRst: out = narrow((flags >> 2) & 1); break;
            case DivertField::TcpSyn: out = narrow((flags >> 1) & 1); break;
            case DivertField::TcpFin: out = narrow(flags & 1); break;
            case DivertField::TcpWindow: out = narrow(loadBig16(t + 14)); break;
            case DivertField::TcpChecksum: out = narrow(loadBig16(t + 16)); break;
            case DivertField::TcpUrgPtr: out = narrow(loadBig16(t + 18)); break;
            default: out = narrow(uint32_t(v.payloadLength)); break;
        }
        return true;
    }
    if (f >= DivertField::UdpSrcPort && f <= DivertField::UdpPayloadLength) {
        if (!v.udp) return false;
        switch (f) {
            case DivertField::UdpSrcPort: out = narrow(loadBig16(t)); break;
            case DivertField::UdpDstPort: out = narrow(loadBig16(t + 2)); break;
            case DivertField::UdpLength: out = narrow(loadBig16(t + 4)); break;
            case DivertField::UdpChecksum: out = narrow(loadBig16(t + 6)); break;
            default: out = narrow(uint32_t(v.payloadLength)); break;
        }
        return true;
    }
    return false;
}

// order is compareWide(actual, expected), so Less holds when the packet's value is below the
// instruction's: TcpDstPort < 1024 on port 80 gives order -1, so Less holds. The default case
// stands for GreaterEqual because validation refuses tests from Count up.
bool holds(DivertTest test, int order) {
    switch (test) {
        case DivertTest::Equal: return order == 0;
        case DivertTest::NotEqual: return order != 0;
        case DivertTest::Less: return order < 0;
        case DivertTest::LessEqual: return order <= 0;
        case DivertTest::Greater: return order > 0;
        default: return order >= 0;
    }
}

// Reads the jump target at offset 2 (success) or 4 (failure) with memcpy, in host byte order.
uint16_t target(const uint8_t* instruction, size_t offset) {
    uint16_t t;
    std::memcpy(&t, instruction + offset, 2);
    return t;
}

}  // namespace

bool divertFilterObjectValid(const uint8_t* object, size_t length) {
    // Refuses an empty object and a length that would leave a partial instruction.
    if (!object || length == 0 || length % kInstructionBytes != 0) return false;
    const size_t count = length / kInstructionBytes;
    // Keeping the count below kAccept means no instruction index can be taken for kAccept or
    // kReject.
    if (count >= kAccept) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = object + i * kInstructionBytes;
        if (in[0] >= uint8_t(DivertField::Count) || in[1] >= uint8_t(DivertTest::Count)) return false;
        for (size_t offset : {size_t(2), size_t(4)}) {
            const uint16_t t = target(in, offset);
            // A target must be kAccept, kReject or an index above i and below count. With two
            // instructions (44 bytes), instruction 1 can only end the run, so the last instruction
            // always ends it.
            if (t != kAccept && t != kReject && (t <= i || t >= count)) return false;
        }
    }
    return true;
}

bool divertFilterMatches(const uint8_t* object, size_t length, const uint8_t* packet, size_t packetLength,
                         const DivertAddress& address) {
    // Checked on every call, which is what makes the loop end: each jump raises at, so at most
    // count instructions run.
    if (!divertFilterObjectValid(object, length)) return false;
    DivertPacketView view;
    // Bytes that are no IP packet have no header: only the fields of the address and the
    // constants answer.
    readDivertPacket(packet, packetLength, view);
    size_t at = 0;
    for (;;) {
        const uint8_t* in = object + at * kInstructionBytes;
        Wide expected, actual;
        std::memcpy(expected.words, in + 6, 16);
        // A field missing from the packet makes ok false before the test is applied, so even !=
        // takes the failure target.
        const bool ok = fieldValue(DivertField(in[0]), packet, view, address, actual) &&
                        holds(DivertTest(in[1]), compareWide(actual, expected));
        const uint16_t next = target(in, ok ? 2 : 4);
        if (next == kAccept) return true;
        if (next == kReject) return false;
        at = next;
    }
}
