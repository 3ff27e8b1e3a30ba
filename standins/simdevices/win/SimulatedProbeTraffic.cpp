#include "standins/simdevices/win/SimulatedProbeTraffic.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "capture/netdriver/CaptureRuleTable.h"
#include "core/codec/Checksum.h"

using namespace netdriver;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;   // 127.0.0.1 in network order
// The virtual adapter's own end, 10.234.234.1: traffic that route.exe sent through the NAT
// peer behind it leaves from there (the route tool's stand-in changes no table).
constexpr uint32_t kAdapterEnd = 0x01EAEA0A;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(port);
    return a;
}

uint16_t boundPort(SOCKET s) {
    sockaddr_in a{};
    int size = sizeof a;
    return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

// The socket's local port, binding it to loopback first when it has none yet.
uint16_t ensureBound(SOCKET s) {
    if (const uint16_t port = boundPort(s)) return port;
    const sockaddr_in a = loopback(0);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 0;
    return boundPort(s);
}

// What the device's rules decide for the first packet that the host sends from the
// adapter's end to the destination (ports in host order).
CaptureRuleTable::Decision decide(const SimulatedWfpDevice& device, uint8_t protocol, uint16_t sourcePort,
                                  uint32_t destination, uint16_t port) {
    PacketFacts facts;
    facts.source = kAdapterEnd;
    facts.destination = destination;
    facts.sourcePort = htons(sourcePort);
    facts.destinationPort = htons(port);
    facts.protocol = protocol;
    facts.opening = protocol == kProtocolTcp;
    CaptureRuleTable table;
    for (const auto& r : device.rules())
        table.add(uint64_t(reinterpret_cast<uintptr_t>(r.second.handle)), r.second.layer, r.second.rule);
    return table.decide(facts, CapturePath::Outbound);
}

std::string udpPacket(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t port, const char* data,
                      int length) {
    std::string p(size_t(28 + length), '\0');
    const size_t total = p.size(), udp = size_t(8 + length);
    p[0] = 0x45;
    p[2] = char(total >> 8), p[3] = char(total);
    p[8] = 128;
    p[9] = char(kProtocolUdp);
    std::memcpy(&p[12], &source, 4);
    std::memcpy(&p[16], &destination, 4);
    p[20] = char(sourcePort >> 8), p[21] = char(sourcePort);
    p[22] = char(port >> 8), p[23] = char(port);
    p[24] = char(udp >> 8), p[25] = char(udp);
    std::memcpy(&p[28], data, size_t(length));
    const uint16_t sum = inetChecksum(p.data(), 10, 5, 0);   // the UDP checksum stays 0: none
    std::memcpy(&p[10], &sum, 2);
    return p;
}

}  // namespace

SimulatedProbeTraffic::SimulatedProbeTraffic(std::shared_ptr<SimulatedWfpDevice> device)
    : device_(std::move(device)), previous_(setProbeTraffic(this)) {
    device_->setInjectionSink([this](const std::string& packet) { deliver(packet); });
}

SimulatedProbeTraffic::~SimulatedProbeTraffic() {
    device_->setInjectionSink(nullptr);
    setProbeTraffic(previous_);
}

bool SimulatedProbeTraffic::connect(SOCKET socket, uint32_t destination, uint16_t port) {
    const uint16_t from = ensureBound(socket);
    if (from == 0) return false;
    const CaptureRuleTable::Decision d = decide(*device_, kProtocolTcp, from, destination, port);
    if (d.action != kActionRedirect) return true;   // out it goes, and nobody answers

    NatEntry diverted;
    diverted.refCount = 1;
    diverted.lastUse = int64_t(std::time(nullptr));
    diverted.protocol = kProtocolTcp;
    diverted.addressA = kLoopback;
    diverted.portA = htons(from);
    diverted.addressB = destination;
    diverted.portB = htons(port);
    diverted.kind = diverted.kindCopy = kTranslateDestination;
    diverted.translatedAddress = kLoopback;
    diverted.translatedPort = d.targetPort;
    device_->addNatEntry(diverted, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(d.instance)));
    const sockaddr_in listener = loopback(ntohs(d.targetPort));
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) == 0) return true;
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

int SimulatedProbeTraffic::sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) {
    const uint16_t from = ensureBound(socket);
    if (from == 0) return -1;
    const CaptureRuleTable::Decision d = decide(*device_, kProtocolUdp, from, destination, port);
    if (d.action == kActionQueue && queueDatagrams) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (ports_.size() >= kWaitingDatagrams) ports_.erase(ports_.begin());
            ports_.push_back(from);
        }
        device_->queuePacket(int32_t(d.target), udpPacket(kAdapterEnd, from, destination, port, data, length));
    }
    return length;
}

size_t SimulatedProbeTraffic::waitingDatagrams() {
    std::lock_guard<std::mutex> g(lock_);
    return ports_.size();
}

void SimulatedProbeTraffic::deliver(const std::string& packet) {
    if (!deliverAnswers || packet.size() < 28 || uint8_t(packet[9]) != kProtocolUdp) return;
    const size_t header = size_t(packet[0] & 0x0F) * 4;
    if (header < 20 || packet.size() < header + 8) return;
    const uint16_t to = uint16_t(uint8_t(packet[header + 2]) << 8 | uint8_t(packet[header + 3]));
    {
        std::lock_guard<std::mutex> g(lock_);
        if (std::find(ports_.begin(), ports_.end(), to) == ports_.end()) return;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return;
    const sockaddr_in a = loopback(to);
    ::sendto(s, packet.data() + header + 8, int(packet.size() - header - 8), 0, reinterpret_cast<const sockaddr*>(&a),
             sizeof a);
    ::closesocket(s);
}
