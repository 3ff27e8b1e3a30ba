// FlowshimSys: the capture interface over the old kernel device "\\.\Flowshim" (kind
// "flowshim", and the empty kind). The device diverts intercepted TCP connections to a
// local listening port (the gateway port) and captured IP packets, as UDP datagrams, to a
// local packet port; packets go back through a raw socket of IP protocol 222 (the device
// takes them on their way out). The virtual adapter's two ends stand in for the tunnel:
// 10.234.234.1 (the adapter's address) and 10.234.234.2 (the NAT peer behind it).
// Records: capture/flowshim/FlowshimRecords.h. Without the device every capture call is
// without effect and the error text keeps the open failure. One per VPN connection, used
// by that connection's threads.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "capture/device/win/DeviceIo.h"
#include "capture/win/Flowshim.h"
#include "core/sys/win/Handles.h"

class FlowshimSys : public Flowshim {
public:
    static constexpr const char* kDevicePath = "\\\\.\\Flowshim";

    FlowshimSys();
    ~FlowshimSys() override;
    FlowshimSys(const FlowshimSys&) = delete;
    FlowshimSys& operator=(const FlowshimSys&) = delete;

    bool setLocalIf(uint32_t address, uint32_t mask) override;
    bool startNat(uint16_t port, const std::vector<CaptureNetwork>& networks) override;
    bool originalDestination(SOCKET socket, uint32_t peerAddress, uint16_t peerPort, uint32_t* address,
                             uint16_t* port) override;
    bool addNetworkCapture(uint32_t network, uint32_t mask, uint16_t port, uint32_t excludedAddress) override;
    bool deleteRoute(uint32_t network, uint32_t mask) override;
    void setDirectConnect(bool on) override { directConnect_ = on; }
    HANDLE acceptEvent() override { return acceptEvent_.get(); }
    int acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort, uint32_t* destination,
                          uint16_t* destinationPort) override;
    SOCKET connectReverseNat(uint32_t source, uint16_t sourcePort, uint32_t destination,
                             uint16_t destinationPort) override;
    HANDLE packetEvent() override { return packetEvent_.get(); }
    // A packet whose IP total length lies outside 20 to `length`, or whose headers are not
    // whole, is refused before anything in it is changed.
    bool sendPacket(const uint8_t* data, int length) override;
    // 0 (with the text "Não há pacote para receber") when no datagram waits, as the packet
    // channel expects of every capture layer (0 alone before any capture); a datagram that
    // is no whole IPv4 packet is dropped (0).
    int receivePacket(uint8_t* buffer, int size) override;

    // For tests (host order; 0 until made).
    bool hasDevice() const { return device_.valid(); }
    uint16_t packetPort() const;
    uint16_t gatewayPort() const;

private:
    bool configure(uint32_t code, const struct FlowshimConfigRecord& record);
    bool lookup(uint32_t peerAddress, uint16_t peerPort, uint32_t* address, uint16_t* port);
    bool openPacketSockets();
    bool openListener();
    bool failText(const char* format, ...);

    bool directConnect_ = false;
    uint32_t localAddress_ = 0;
    uint32_t localMask_ = 0;
    DeviceHandle device_;
    uint16_t packetPort_ = 0;    // network order
    uint16_t gatewayPort_ = 0;   // network order
    SOCKET udp_ = INVALID_SOCKET;
    UniqueHandle packetEvent_;
    UniqueHandle acceptEvent_;
    SOCKET listener_ = INVALID_SOCKET;
    uint32_t replacementAddress_ = 0;   // for the NAT peer in reverse NAT entries (0: none)
    SOCKET injection_ = INVALID_SOCKET;
};
