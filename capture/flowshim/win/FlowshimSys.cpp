/*
 * Drives the kernel capture device through fixed-size configuration and NAT records, and serves
 * the sockets the device delivers to. setLocalIf must come first: until a local address is set,
 * addNetworkCapture only creates the two events. After that it opens the UDP packet socket, the
 * raw injection socket and the TCP listener, and writes their ephemeral ports into the capture
 * record. Intercepted connections are accepted from the listener and their original destination is
 * fetched with a lookup ioctl; outgoing connections register a reverse NAT entry before
 * connecting. Packets going between the UDP and raw sockets have the local address and the
 * adapter's address swapped.
 */
#include "capture/flowshim/win/FlowshimSys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/device/win/RawSocketIo.h"
#include "capture/flowshim/FlowshimRecords.h"
#include "capture/flowshim/win/FlowshimSockets.h"
#include "capture/netdriver/PacketRewrite.h"

using namespace flowshimdevice;
using flowshimsockets::Dotted;
using flowshimsockets::socketAddress;

namespace {

// These are the raw socket protocol the device takes outgoing packets from, the listener's
// backlog, and the protocol number written into reverse NAT records.
constexpr int kInjectionProtocol = 222;
constexpr int kListenBacklog = 100;
constexpr uint8_t kTcp = 6;

// The virtual adapter's address and the NAT peer behind it.
const uint32_t kAdapter = [] {
    const uint8_t b[4] = {10, 234, 234, 1};
    uint32_t a;
    std::memcpy(&a, b, 4);
    return a;
}();
const uint32_t kNatPeer = [] {
    const uint8_t b[4] = {10, 234, 234, 2};
    uint32_t a;
    std::memcpy(&a, b, 4);
    return a;
}();

// Reads the socket's own bound end, which is how the ephemeral ports chosen by the stack are
// learned.
bool localEnd(SOCKET s, uint32_t* address, uint16_t* port) { return flowshimsockets::endpoint(s, false, address, port); }

// Resetting to INVALID_SOCKET makes a second close harmless, and lets addNetworkCapture see that
// the socket must be opened again.
void closeSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    s = INVALID_SOCKET;
}

}  // namespace

// A failed open is only recorded here; every later call checks device_.valid(), and errorText_
// keeps this text for the caller to report.
FlowshimSys::FlowshimSys() : device_(openDevice(kDevicePath, false)) {
    if (!device_.valid()) errorText_ = "Cannot open driver file \\\\.\\Flowshim";
}

FlowshimSys::~FlowshimSys() {
    closeSocket(udp_);
    closeSocket(listener_);
    if (injection_ != INVALID_SOCKET) rawSocketIo().close(injection_);
}

// Always returns false so callers can write `return failText(...)`; a fixed text replaces the
// message when formatting fails.
bool FlowshimSys::failText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (errorText_.vformat(format, args) < 0) errorText_ = "FlowshimSys: erro";
    va_end(args);
    return false;
}

uint16_t FlowshimSys::packetPort() const { return ntohs(packetPort_); }
uint16_t FlowshimSys::gatewayPort() const { return ntohs(gatewayPort_); }

bool FlowshimSys::setLocalIf(uint32_t address, uint32_t mask) {
    localAddress_ = address;
    localMask_ = mask;
    return true;
}

// On a false return the caller reads GetLastError for its message, so nothing may run between the
// ioctl and that read.
bool FlowshimSys::configure(uint32_t code, const FlowshimConfigRecord& record) {
    uint8_t bytes[kRecordBytes];
    encodeFlowshimConfig(record, bytes);
    DWORD returned = 0;
    return device_.valid() && device_.io().control(device_.get(), code, bytes, sizeof bytes, nullptr, 0, &returned, nullptr);
}

bool FlowshimSys::openPacketSockets() {
    udp_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (udp_ == INVALID_SOCKET) return failText("Erro %d criando socket raw: UDP desativado", ::WSAGetLastError());
    const sockaddr_in any = socketAddress(0, 0);
    uint32_t bound = 0;
    if (::bind(udp_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || !localEnd(udp_, &bound, &packetPort_)) {
        const int error = ::WSAGetLastError();
        closeSocket(udp_);
        packetPort_ = 0;
        return failText("Erro %d em bind socket (PACKET). Verifique endereço IP local", error);
    }
    // The manual-reset packet event is signalled on FD_READ; receivePacket clears it through
    // WSAEnumNetworkEvents.
    if (::WSAEventSelect(udp_, packetEvent_.get(), FD_READ | FD_CLOSE) != 0)
        return failText("FlowshimSys: Erro %d observando o socket de pacotes", ::WSAGetLastError());
    // The injection socket is kept across calls, so reopening the UDP socket does not open a
    // second raw socket.
    if (injection_ != INVALID_SOCKET) return true;
    RawSocketIo& raw = rawSocketIo();
    injection_ = raw.open(kInjectionProtocol);
    if (injection_ == INVALID_SOCKET) return failText("Erro %d criando socket (proto = 222)", ::WSAGetLastError());
    const BOOL on = TRUE;
    if (raw.setOption(injection_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        const int error = ::WSAGetLastError();
        raw.close(injection_);
        injection_ = INVALID_SOCKET;
        return failText("erro %d em setsockopt(SO_BROADCAST)", error);
    }
    return true;
}

// gatewayPort_ gets the listener's ephemeral port and goes into capture records as tcpPort; any
// failed step closes the socket and zeroes the port.
bool FlowshimSys::openListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in any = socketAddress(0, 0);
    uint32_t bound = 0;
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listener_, kListenBacklog) != 0 || !localEnd(listener_, &bound, &gatewayPort_)) {
        closeSocket(listener_);
        gatewayPort_ = 0;
        return failText("Cannot bind TCP port");
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(listener_), HANDLE_FLAG_INHERIT, 0);
    // errorText_ also carries status text: with port 50000 it reads "Gateway na porta 50000" even
    // though the call succeeds.
    errorText_.format("Gateway na porta %d", int(ntohs(gatewayPort_)));
    if (::WSAEventSelect(listener_, acceptEvent_.get(), FD_ACCEPT | FD_CLOSE) != 0)
        return failText("FlowshimSys: Erro %d observando o socket de escuta", ::WSAGetLastError());
    return true;
}

// The events are created before any check, so acceptEvent() and packetEvent() return handles even
// when there is no device or no local address. That case returns true with nothing configured, and
// the excluded address is ignored.
bool FlowshimSys::addNetworkCapture(uint32_t network, uint32_t mask, uint16_t port, uint32_t) {
    if (!packetEvent_) packetEvent_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!acceptEvent_) acceptEvent_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!device_.valid() || localAddress_ == 0) return true;
    if (!packetEvent_ || !acceptEvent_) return failText("FlowshimSys: Erro %lu criando os eventos", ::GetLastError());
    if (udp_ == INVALID_SOCKET && !openPacketSockets()) return false;
    if (listener_ == INVALID_SOCKET && !openListener()) return false;
    FlowshimConfigRecord r;
    r.command = kCommandCapture;
    r.localAddress = localAddress_;
    r.tcpPort = gatewayPort_;
    // With a port given, the record carries only the one-port flags. Otherwise each redirect flag
    // is set only when its socket has a port, and the flags are added as separate bits.
    if (port != 0) {
        r.flags = flowshimOnePortFlags(htons(port));
    } else {
        r.network = network;
        r.mask = mask;
        r.udpPort = packetPort_;
        r.flags = (gatewayPort_ ? kRedirectTcp : 0) + (packetPort_ ? kPacketsToPacketPort : 0);
    }
    if (!configure(kIoctlConfigure, r)) return failText("Erro %lu configurando device FLOWSHIM", ::GetLastError());
    return true;
}

bool FlowshimSys::startNat(uint16_t port, const std::vector<CaptureNetwork>&) {
    if (!device_.valid()) return false;
    FlowshimConfigRecord r;
    r.command = kCommandStartNat;
    r.network = localAddress_ & localMask_;
    r.mask = localMask_;
    r.localAddress = localAddress_;
    r.tcpPort = htons(port);
    r.udpPort = packetPort_;
    r.flags = kRedirectTcp;
    // `||` yields true when configure succeeds, and otherwise failText's false with the message.
    return configure(kIoctlConfigure, r) || failText("FlowshimSys: Erro %lu iniciando o NAT", ::GetLastError());
}

bool FlowshimSys::deleteRoute(uint32_t network, uint32_t mask) {
    if (!device_.valid()) return false;
    FlowshimConfigRecord r;
    r.command = kCommandCapture;
    r.network = network;
    r.mask = mask;
    return configure(kIoctlDeleteRoute, r) || failText("FlowshimSys: Error deleting the route");
}

// The peer port is passed in host order and sent in network order. An answer whose address2 and
// port2 are both zero means there is no entry; that returns false without setting any error text.
bool FlowshimSys::lookup(uint32_t peerAddress, uint16_t peerPort, uint32_t* address, uint16_t* port) {
    if (!device_.valid()) return false;
    FlowshimNatRecord r;
    r.address1 = peerAddress;
    r.port1 = htons(peerPort);
    uint8_t in[kRecordBytes], out[kRecordBytes] = {};
    encodeFlowshimNat(r, in);
    DWORD returned = 0;
    FlowshimNatRecord answer;
    if (!device_.io().control(device_.get(), kIoctlLookup, in, sizeof in, out, sizeof out, &returned, nullptr) ||
        !decodeFlowshimNat(out, returned, answer) || (answer.address2 == 0 && answer.port2 == 0))
        return false;
    *address = answer.address2;
    *port = ntohs(answer.port2);
    return true;
}

// Only the peer address and port are used for the lookup; the socket is not read.
bool FlowshimSys::originalDestination(SOCKET, uint32_t peerAddress, uint16_t peerPort, uint32_t* address, uint16_t* port) {
    if (!device_.valid()) return false;
    if (lookup(peerAddress, peerPort, address, port)) return true;
    return failText("Could not find destination address for TCP origin socket %s:%d", Dotted(peerAddress).text,
                    int(peerPort));
}

int FlowshimSys::acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort, uint32_t* destination,
                                   uint16_t* destinationPort) {
    // Returns -1 until addNetworkCapture has opened the listener.
    if (listener_ == INVALID_SOCKET) return -1;   // nothing intercepted yet (or no device)
    WSANETWORKEVENTS events{};
    // Enumerating also resets the manual-reset event. A wake without an accept or close clears the
    // error text and returns -1, so the caller just waits again.
    if (::WSAEnumNetworkEvents(listener_, acceptEvent_.get(), &events) != 0 || !(events.lNetworkEvents & (FD_ACCEPT | FD_CLOSE))) {
        errorText_ = RcString();
        return -1;
    }
    sockaddr_in peer{};
    int size = sizeof peer;
    SOCKET accepted = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
    if (accepted == INVALID_SOCKET) {
        failText("FlowshimSys: Connection reset before accept");
        return -1;
    }
    // An accepted socket inherits the listener's event selection and non-blocking mode:
    // hand it over plain, for its stream to watch as it likes.
    u_long blocking = 0;
    // A connection whose peer is the NAT peer is looked up under the adapter's address and
    // reported as coming from the local address.
    const uint32_t peerAddress = peer.sin_addr.s_addr;
    const uint16_t peerPort = ntohs(peer.sin_port);
    // If any step fails, the accepted socket is closed, so the caller gets -1 and no socket.
    if (::WSAEventSelect(accepted, nullptr, 0) != 0 || ::ioctlsocket(accepted, FIONBIO, &blocking) != 0 ||
        !lookup(peerAddress == kNatPeer ? kAdapter : peerAddress, peerPort, destination, destinationPort)) {
        ::closesocket(accepted);
        failText("FlowshimSys: Erro em DeviceIoControl ou entrada não encontrada");
        return -1;
    }
    *source = peerAddress == kNatPeer ? localAddress_ : peerAddress;
    *sourcePort = peerPort;
    *socket = accepted;
    return 0;
}

// With directConnect_ this is a plain connect. Otherwise the socket is bound first, and a record
// of destination (address1/port1), apparent source (address2/port2) and bound end (address3/port3)
// is sent to the device before connecting.
SOCKET FlowshimSys::connectReverseNat(uint32_t source, uint16_t sourcePort, uint32_t destination,
                                      uint16_t destinationPort) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        failText("FlowshimSys: Erro %d criando o socket de saída", ::WSAGetLastError());
        return INVALID_SOCKET;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // A destination equal to the local address is reached through the adapter: the socket binds to
    // the adapter's address, the record names the adapter, and the connect goes to the NAT peer.
    const bool toLocal = destination == localAddress_;
    sockaddr_in target = socketAddress(destination, htons(destinationPort));
    if (!directConnect_) {
        const sockaddr_in bindTo = socketAddress(toLocal ? kAdapter : localAddress_, 0);
        uint32_t bound = 0;
        uint16_t boundPort = 0;
        if (::bind(s, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0 || !localEnd(s, &bound, &boundPort)) {
            failText("FlowshimSys: Erro %d ligando o socket de saída a %s", ::WSAGetLastError(),
                     Dotted(bindTo.sin_addr.s_addr).text);
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        FlowshimNatRecord r;
        r.address1 = toLocal ? kAdapter : destination;
        // A source equal to the NAT peer is replaced only when replacementAddress_ is nonzero.
        r.address2 = replacementAddress_ != 0 && source == kNatPeer ? replacementAddress_ : source;
        r.address3 = bound;
        r.port1 = htons(destinationPort);
        r.port2 = htons(sourcePort);
        r.port3 = boundPort;
        r.protocol = kTcp;
        uint8_t bytes[kRecordBytes];
        encodeFlowshimNat(r, bytes);
        DWORD returned = 0;
        // Without the entry the connection is still tried: the destination then sees us.
        if (!device_.valid() ||
            !device_.io().control(device_.get(), kIoctlReverseNat, bytes, sizeof bytes, bytes, sizeof bytes, &returned, nullptr))
            failText("FlowshimSys: cannot create reverse NAT entry");
        if (toLocal) target.sin_addr.s_addr = kNatPeer;
    }
    // On failure the socket is closed and INVALID_SOCKET returned, after the error is printed and
    // kept in the error text.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        const int error = ::WSAGetLastError();
        std::printf("%d\n", error);
        std::fflush(stdout);
        failText("FlowshimSys: Erro %d conectando a %s:%d", error, Dotted(target.sin_addr.s_addr).text, int(destinationPort));
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Returns -1 only on a recv error, so callers can tell a failure from "nothing to read" (0).
int FlowshimSys::receivePacket(uint8_t* buffer, int size) {
    if (udp_ == INVALID_SOCKET) return 0;   // nothing captured yet (or no device)
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(udp_, packetEvent_.get(), &events) != 0 || !(events.lNetworkEvents & (FD_READ | FD_CLOSE))) {
        errorText_ = "Não há pacote para receber";
        return 0;
    }
    const int n = ::recv(udp_, reinterpret_cast<char*>(buffer), size, 0);
    if (n < 0) {
        failText("Erro %d recebendo pacote da rede", ::WSAGetLastError());
        return -1;
    }
    // Read only within what came: a datagram that is no whole IPv4 packet is dropped.
    if (!capturedPacketFits(buffer, size_t(n))) return 0;
    // Captured packets arrive with the adapter's address as source; the local address is put in
    // its place before the caller sees them.
    if (localAddress_ != 0) replaceSourceAddress(buffer, size_t(n), kAdapter, localAddress_);
    return n;
}

// This is the reverse of receivePacket: a destination of the local address becomes the adapter's
// address, and the packet goes out on the raw socket.
bool FlowshimSys::sendPacket(const uint8_t* data, int length) {
    if (!device_.valid()) return false;
    Ipv4View view;
    // The length to send is the packet's own: it must lie within what the tunnel gave.
    if (!data || length < 20 || !readIpv4(data, size_t(length), view) || !capturedPacketFits(data, size_t(length)))
        return failText("FlowshimSys: pacote inválido (%d bytes)", length);
    if (injection_ == INVALID_SOCKET) return failText("erro %d enviando pacote", WSAENOTSOCK);
    // Only the IP total length is copied: a 1500-byte buffer holding a 60-byte packet sends 60
    // bytes, and the caller's buffer is left unchanged.
    std::vector<uint8_t> packet(data, data + view.totalLength);
    if (localAddress_ != 0) replaceDestinationAddress(packet.data(), packet.size(), localAddress_, kAdapter);
    uint32_t destination;
    // Byte offset 16 of an IPv4 header is the destination address, read after the rewrite above.
    std::memcpy(&destination, packet.data() + 16, 4);
    // Packets for the adapter are sent to the NAT peer instead; port 0, since raw sockets carry no
    // port.
    const sockaddr_in to = socketAddress(destination == kAdapter ? kNatPeer : destination, 0);
    const int sent = rawSocketIo().sendTo(injection_, reinterpret_cast<const char*>(packet.data()), int(packet.size()), to);
    if (sent == SOCKET_ERROR) return failText("erro %d enviando pacote", ::WSAGetLastError());
    return true;
}
