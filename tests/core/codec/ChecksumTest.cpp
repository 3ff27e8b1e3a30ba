/*
 * Tests the Internet checksum helpers against a byte-wise reference written here. The helpers are
 * the plain ones'-complement word sum, a header checksum that can skip one word and take a
 * starting sum, and an incremental update after an address and port are rewritten. Random IPv4
 * packets with TCP or UDP are built with correct checksums. Each packet is rewritten, and its
 * stored sums must match a full recomputation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/codec/Checksum.h"

namespace {

// Reference ones'-complement sum over big-endian 16-bit words, independent of the code
// under test.
uint32_t sumBytes(const unsigned char* p, size_t n, uint32_t sum = 0) {
    // Bytes are paired high byte first, and a trailing odd byte is padded with a zero low byte, so
    // 3 bytes {0x12,0x34,0x56} add 0x1234 + 0x5600.
    for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t(p[i]) << 8) | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

uint16_t fold(uint32_t s) {
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(s);
}

uint16_t getBE(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void putBE(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Checksums a packet from scratch; returns the IP and transport checksums.
void fullChecksums(std::vector<unsigned char>& pkt, bool tcp, uint16_t& ipSum, uint16_t& trSum) {
    unsigned char* ip = pkt.data();
    unsigned char* tr = ip + 20;
    size_t trLen = pkt.size() - 20;
    size_t ckOff = tcp ? 16 : 6;
    // The stored checksum fields must count as zero while summing, so they are saved, zeroed and
    // put back afterwards, which leaves the packet unchanged.
    unsigned char saveIp[2] = {ip[10], ip[11]}, saveTr[2] = {tr[ckOff], tr[ckOff + 1]};
    ip[10] = ip[11] = 0;
    ipSum = static_cast<uint16_t>(~fold(sumBytes(ip, 20)));
    tr[ckOff] = tr[ckOff + 1] = 0;
    // The pseudo-header adds the two addresses at bytes 12..19, the protocol byte and the
    // transport length to the transport sum.
    uint32_t pseudo = sumBytes(ip + 12, 8) + ip[9] + static_cast<uint32_t>(trLen);
    trSum = static_cast<uint16_t>(~fold(sumBytes(tr, trLen, pseudo)));
    ip[10] = saveIp[0]; ip[11] = saveIp[1];
    tr[ckOff] = saveTr[0]; tr[ckOff + 1] = saveTr[1];
}

bool sameChecksum(uint16_t a, uint16_t b) {
    // In ones'-complement arithmetic, 0x0000 and 0xFFFF are both zero, so an incremental update
    // may give either one where a full recompute gives the other.
    return a == b || ((a == 0 || a == 0xFFFF) && (b == 0 || b == 0xFFFF));
}

std::vector<unsigned char> makePacket(std::mt19937& rng, bool tcp, size_t payload) {
    size_t trHeader = tcp ? 20 : 8;
    std::vector<unsigned char> pkt(20 + trHeader + payload);
    for (auto& b : pkt) b = static_cast<unsigned char>(rng());
    // The rest of the bytes are random; only the fields the checksums depend on are set: a 20-byte
    // IPv4 header, total length, protocol 6 or 17, and the UDP length at byte 24.
    pkt[0] = 0x45;
    putBE(&pkt[2], static_cast<uint16_t>(pkt.size()));
    pkt[9] = tcp ? 6 : 17;
    if (!tcp) putBE(&pkt[24], static_cast<uint16_t>(8 + payload));
    uint16_t ipSum, trSum;
    fullChecksums(pkt, tcp, ipSum, trSum);
    putBE(&pkt[10], ipSum);
    putBE(&pkt[20 + (tcp ? 16 : 6)], trSum);
    return pkt;
}

}  // namespace

TEST(Checksum, OnesComplementSumAddsWordsInMemoryOrder) {
    const uint16_t words[] = {0x0001, 0xFFFF, 0x8000};
    // The sum is returned without folding: 0x0001 + 0xFFFF + 0x8000 = 0x18000, which keeps the
    // carry in the upper bits.
    EXPECT_EQ(onesComplementSum(words, 3, 0), 0x0001u + 0xFFFFu + 0x8000u);
    EXPECT_EQ(onesComplementSum(words, 3, 5), 0x0001u + 0xFFFFu + 0x8000u + 5u);
    EXPECT_EQ(onesComplementSum(words, 0, 7), 7u);
}

TEST(Checksum, Ipv4HeaderChecksumVerifies) {
    unsigned char hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                             0x12, 0x34, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    for (uint16_t old : {0x0000, 0x1234, 0xFFFF}) {
        putBE(&hdr[10], old);
        // Ten words are summed with word 5, the checksum field, skipped, so the old value stored
        // there has no effect on the result.
        uint16_t ck = inetChecksum(hdr, 10, 5, 0);
        // The result is copied as raw bytes, so its in-memory order is already the order the
        // header uses.
        std::memcpy(&hdr[10], &ck, 2);
        EXPECT_EQ(hdr[10], 0xb8);
        EXPECT_EQ(hdr[11], 0x61);
        // A header with a correct checksum sums and folds to 0xFFFF.
        EXPECT_EQ(fold(sumBytes(hdr, 20)), 0xFFFF);
    }
    // An index outside the range skips nothing.
    putBE(&hdr[10], 0);
    uint16_t all = inetChecksum(hdr, 10, 99, 0);
    uint16_t skip = inetChecksum(hdr, 10, 5, 0);
    // The two results match only because word 5 is zero at this point.
    EXPECT_EQ(all, skip);
    putBE(&hdr[10], 0x0102);
    EXPECT_NE(inetChecksum(hdr, 10, 99, 0), skip);
    // The initial sum is added in: skipping word 5 and adding it back gives the full sum.
    uint16_t word5;
    std::memcpy(&word5, &hdr[10], 2);
    EXPECT_EQ(inetChecksum(hdr, 10, 5, word5), static_cast<uint16_t>(~foldSum(onesComplementSum(hdr, 10, 0))));
}

TEST(Checksum, RewriteMatchesFullRecompute) {
    std::mt19937 rng(99);
    struct Case { bool tcp; size_t payload; bool source; } cases[] = {
        {true, 0, true}, {true, 33, false}, {true, 1000, true}, {false, 0, false},
        {false, 7, true}, {false, 512, false},
    };
    int compared = 0;
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            std::vector<unsigned char> pkt = makePacket(rng, c.tcp, c.payload);
            uint32_t newAddr = rng();
            // Address and port are copied byte for byte into the packet, so they are compared as
            // raw memory, not converted.
            uint16_t newPort = static_cast<uint16_t>(rng());
            // The first two rounds use all-zero and all-ones values, which reach the 0x0000/0xFFFF
            // edges of the sum.
            if (round == 0) newAddr = 0, newPort = 0;
            if (round == 1) newAddr = 0xFFFFFFFFu, newPort = 0xFFFF;
            unsigned char* addrField = &pkt[c.source ? 12 : 16];
            unsigned char* portField = &pkt[20 + (c.source ? 0 : 2)];
            unsigned char* trCk = &pkt[20 + (c.tcp ? 16 : 6)];
            rewriteAddressPort(newAddr, newPort, &pkt[10], trCk, addrField, portField);
            EXPECT_EQ(std::memcmp(addrField, &newAddr, 4), 0);
            EXPECT_EQ(std::memcmp(portField, &newPort, 2), 0);
            uint16_t ipSum, trSum;
            fullChecksums(pkt, c.tcp, ipSum, trSum);
            EXPECT_TRUE(sameChecksum(getBE(&pkt[10]), ipSum)) << std::hex << getBE(&pkt[10]) << " vs " << ipSum;
            EXPECT_TRUE(sameChecksum(getBE(trCk), trSum)) << std::hex << getBE(trCk) << " vs " << trSum;
            ++compared;
        }
    }
    // 6 cases times 200 rounds gives 1200, which shows that no round was skipped.
    EXPECT_EQ(compared, 1200);
}
