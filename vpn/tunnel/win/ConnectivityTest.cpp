#include "vpn/tunnel/win/ConnectivityTest.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "capture/flowshim/win/ProbeTraffic.h"
#include "capture/win/Flowshim.h"
#include "core/sys/win/Handles.h"
#include "vpn/tunnel/ConnectivityPacket.h"

namespace tunnel {

namespace {

// Bounded waits of our own where the steps name none: the diverted connection is on this
// host, so its bytes are there at once or not at all.
constexpr unsigned kProbeStreamWaitMs = 4000;
// Packets of other programs that the capture queue may hold before the test's own.
constexpr int kProbeSkippedPackets = 32;

UniqueSocket openSocket(int type, int protocol) {
    UniqueSocket s(::socket(AF_INET, type, protocol));
    if (!s) return s;
    u_long nonBlocking = 1;
    if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0) ||
        ::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0)
        s.reset();
    return s;
}

// select() for reading (or writing) within the time: > 0 ready.
int waitFor(SOCKET s, bool write, unsigned ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{LONG(ms / 1000), LONG((ms % 1000) * 1000)};
    return ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
}

int sendWhenWritable(SOCKET s, const char* data, int length) {
    int n = ::send(s, data, length, 0);
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, true, kProbeStreamWaitMs) > 0)
        n = ::send(s, data, length, 0);
    return n;
}

int receiveWithin(SOCKET s, char* buffer, int size, unsigned ms) {
    if (waitFor(s, false, ms) < 1) return -1;
    return ::recv(s, buffer, size, 0);
}

uint16_t localPort(SOCKET s) {
    sockaddr_in a{};
    int size = sizeof a;
    return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

}  // namespace

bool runConnectivityTest(Flowshim& capture, ProbeTraffic& traffic, uint32_t remote, RcString& step) {
    step = RcString();
    const HANDLE accepted = capture.acceptEvent();
    UniqueSocket tcp = openSocket(SOCK_STREAM, IPPROTO_TCP);
    if (!tcp || !traffic.connect(tcp.get(), remote, kProbeTcpPort)) {
        step = "CONNECT";
        return false;
    }
    if (!accepted || ::WaitForSingleObject(accepted, kProbeAcceptWaitMs) != WAIT_OBJECT_0) {
        step = "WAIT_FOR_CONNCTION";
        return false;
    }
    SOCKET diverted = INVALID_SOCKET;
    uint32_t source = 0, destination = 0;
    uint16_t sourcePort = 0, destinationPort = 0;
    if (capture.acceptIntercepted(&diverted, &source, &sourcePort, &destination, &destinationPort) < 0) {
        step = "ACCEPT";
        return false;
    }
    UniqueSocket intercepted(diverted);
    char buffer[kProbeBufferSize];
    int received = -1;
    if (sendWhenWritable(tcp.get(), kProbePayload, kProbePayloadLength) == kProbePayloadLength)
        received = receiveWithin(intercepted.get(), buffer, sizeof buffer, kProbeStreamWaitMs);
    if (received != kProbePayloadLength) {
        step.format("TCP_RECV:%d", received);
        return false;
    }

    ::ResetEvent(accepted);
    UniqueSocket udp = openSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (!udp || traffic.sendTo(udp.get(), kProbePayload, kProbePayloadLength, remote, kProbeUdpPort) !=
                    kProbePayloadLength) {
        step = "UDP_SENDTO";
        return false;
    }
    const uint16_t udpPort = localPort(udp.get());

    ::Sleep(kProbeSettleMs);
    std::vector<uint8_t> answer;
    uint8_t packet[kProbeBufferSize];
    // A capture layer also answers 0 for a packet it dropped as malformed: the test's own
    // datagram may still wait behind it.
    for (int i = 0; i < kProbeSkippedPackets && answer.empty(); ++i) {
        const int n = capture.receivePacket(packet, sizeof packet);
        if (n > 0) makeProbeAnswer(packet, size_t(n), remote, udpPort, answer);
    }
    if (answer.empty()) {
        step = "NETDRIVER_RECV";
        return false;
    }

    for (int i = 0; i < kProbeAnswerTries; ++i) {
        if (!capture.sendPacket(answer.data(), int(answer.size()))) {
            step = "NETDRIVER_SEND";
            return false;
        }
        if (waitFor(udp.get(), false, kProbeAnswerPollMs) < 1) continue;
        if (::recv(udp.get(), buffer, sizeof buffer, 0) == kProbePayloadLength) return true;
        step = "RECV";
    }
    return false;
}

}  // namespace tunnel
