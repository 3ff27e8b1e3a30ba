// The connectivity test's datagram as the capture layer hands it back, and the answer
// that the test injects for it. The test sends the 4 bytes "TEST" over UDP to port 53 of
// the server's VPN network; the capture layer queues the IPv4 packet that the host built.
// Only that packet is answered: anything else the queue holds (another program's traffic,
// a cut or malformed packet) is left unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunnel {

constexpr uint16_t kProbeTcpPort = 443;
constexpr uint16_t kProbeUdpPort = 53;
constexpr char kProbePayload[] = "TEST";
constexpr int kProbePayloadLength = 4;

// The answer to the test's datagram: a whole IPv4 packet (version 4, a header of 20 to 60
// bytes, its total length within `length`), UDP, unfragmented, whose UDP length spans the
// rest of the packet and holds exactly the 4 payload bytes, sent to `remote` (network
// order) port 53 from `sourcePort` (host order). The answer has the source and
// destination addresses and ports swapped and both checksums recomputed (the UDP one over
// its pseudo-header). False, with `answer` left empty, for any other packet.
bool makeProbeAnswer(const uint8_t* packet, size_t length, uint32_t remote, uint16_t sourcePort,
                     std::vector<uint8_t>& answer);

}  // namespace tunnel
