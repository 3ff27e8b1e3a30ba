// The connectivity test of a new client tunnel: one TCP connection and one UDP datagram
// towards the server's VPN address must be caught by the capture layer, and an answer
// injected through it must come back. The server takes no part. It blocks its thread for
// about 4 s plus 15 x 500 ms at most.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

class Flowshim;
class ProbeTraffic;

namespace tunnel {

constexpr unsigned kProbeAcceptWaitMs = 4000;   // for the diverted connection
constexpr unsigned kProbeSettleMs = 500;        // before the captured datagram is read
constexpr int kProbeAnswerTries = 15;
constexpr unsigned kProbeAnswerPollMs = 500;
constexpr int kProbeBufferSize = 100;

// True when the test passed. Otherwise `step` names the last failing step: "CONNECT",
// "WAIT_FOR_CONNCTION", "ACCEPT", "TCP_RECV:<count>", "UDP_SENDTO", "NETDRIVER_RECV",
// "NETDRIVER_SEND", "RECV", or empty when the answers ran out without a failing step.
// `remote` in network order; the traffic leaves the host through `traffic`.
bool runConnectivityTest(Flowshim& capture, ProbeTraffic& traffic, uint32_t remote, RcString& step);

}  // namespace tunnel
