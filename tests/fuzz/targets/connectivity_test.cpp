// The connectivity test's readers: the queued packet that makeProbeAnswer answers (for the
// remote address and port the packet itself names, and for others), whose answer is the
// packet with its ends swapped and both checksums right; and the local test server's
// request reader over lines in pieces of every size, which answers exactly when an empty
// line comes before the end and before an over-long line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "capture/netdriver/PacketRewrite.h"
#include "core/net/FakeSources.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/InternetSum.h"
#include "vpn/tunnel/ConnectivityPacket.h"
#include "vpn/tunnel/TestPage.h"

namespace {

using fuzz::addWords;
using fuzz::folded;

void checkAnswer(const std::vector<uint8_t>& packet, uint32_t remote, uint16_t sourcePort) {
    std::vector<uint8_t> answer{1, 2, 3};
    const bool ok = tunnel::makeProbeAnswer(packet.data(), packet.size(), remote, sourcePort, answer);
    FUZZ_CHECK(ok == !answer.empty());
    if (!ok) return;
    Ipv4View v;
    FUZZ_CHECK(readIpv4(packet.data(), packet.size(), v));
    FUZZ_CHECK(v.protocol == 17 && v.firstFragment && (packet[6] & 0x20) == 0);
    FUZZ_CHECK(answer.size() == v.totalLength && v.totalLength == v.headerLength + 12);
    const size_t u = v.headerLength;
    FUZZ_CHECK(std::memcmp(&packet[16], &remote, 4) == 0);
    FUZZ_CHECK((packet[u] << 8 | packet[u + 1]) == sourcePort && packet[u + 2] == 0 && packet[u + 3] == 53);
    FUZZ_CHECK(std::memcmp(&packet[u + 8], "TEST", 4) == 0);
    // The ends swapped, nothing else but the checksums changed.
    for (size_t i = 0; i < answer.size(); ++i) {
        if (i == 10 || i == 11 || i == u + 6 || i == u + 7) continue;
        size_t from = i;
        if (i >= 12 && i < 20) from = i < 16 ? i + 4 : i - 4;
        if (i >= u && i < u + 4) from = i < u + 2 ? i + 2 : i - 2;
        FUZZ_CHECK(answer[i] == packet[from]);
    }
    FUZZ_CHECK(folded(addWords(answer.data(), u, 0)) == 0xFFFF);
    const uint32_t pseudo = addWords(&answer[12], 8, 0) + 17 + 12;
    FUZZ_CHECK(folded(addWords(&answer[u], 12, pseudo)) == 0xFFFF);
    FUZZ_CHECK(answer[u + 6] != 0 || answer[u + 7] != 0);
}

// What the request reader must answer: the lines as a socket's reader cuts them (through
// the line feed, or 4096 bytes).
bool expectedRequest(const std::string& input) {
    const size_t most = size_t(tunnel::kTestRequestLineLimit);
    for (size_t at = 0; at < input.size();) {
        const size_t lf = input.find('\n', at);
        const size_t length = lf == std::string::npos ? input.size() - at : lf + 1 - at;
        if (length > most) return false;   // cut: a line over the limit
        if (input[at + length - 1] != '\n') return false;   // the stream ends inside the line
        if (length == 1 || (length == 2 && input[at] == '\r')) return true;
        at += length;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    // The packet in a block of exactly its size.
    const std::vector<uint8_t> packet(data, data + size);
    Ipv4View v;
    if (readIpv4(packet.data(), packet.size(), v) && v.headerLength + 4 <= v.totalLength) {
        uint32_t remote;
        std::memcpy(&remote, &packet[16], 4);
        const uint16_t port = uint16_t(packet[v.headerLength] << 8 | packet[v.headerLength + 1]);
        checkAnswer(packet, remote, port);
    }
    checkAnswer(packet, uint32_t(choose.next()), uint16_t(choose.next()));

    const std::string input = fuzz::bytesOf(data, size);
    std::deque<std::string> pieces;
    for (size_t at = 0; at < size;) {
        const size_t n = choose.pieceSize(size - at);
        pieces.push_back(input.substr(at, n));
        at += n;
    }
    BufferedLines lines(pieces, choose.below(4) == 0 ? -1 : 0);
    FUZZ_CHECK(tunnel::readTestRequest(lines) == expectedRequest(input));
    return 0;
}
