// SimulatedFlowshimDevice: the old capture device "\\.\Flowshim" as FlowshimSys sees it,
// and the raw socket through which packets reach it for injection. Every control code is
// recorded with its 28-byte record; lookups are answered from the connections a test adds
// (peer address and port → original destination); reverse NAT records are kept. The
// device learns the packet port from the capture record, and a test hands it captured
// packets, which it sends as real UDP datagrams to that port on loopback, as the driver
// diverts them. As the RawSocketIo, it records each packet sent for injection with its
// destination instead of sending it. Thread-safe.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "capture/device/win/RawSocketIo.h"
#include "capture/flowshim/FlowshimRecords.h"
#include "standins/simdevices/win/SimulatedDevices.h"

class SimulatedFlowshimDevice : public SimulatedDevice, public RawSocketIo {
public:
    using Bytes = std::vector<uint8_t>;
    struct Request {
        uint32_t code;
        Bytes record;   // the 28 bytes given
    };
    struct Injected {
        uint32_t destination;   // network order
        Bytes packet;
    };

    ~SimulatedFlowshimDevice() override;

    // SimulatedDevice.
    bool control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override;
    // RawSocketIo.
    SOCKET open(int protocol) override;
    int setOption(SOCKET s, int level, int name, const char* value, int size) override;
    int sendTo(SOCKET s, const char* data, int size, const sockaddr_in& to) override;
    void close(SOCKET s) override;

    // Test side.
    // A connection the device diverted: lookups for the peer (network order) answer it.
    void addConnection(uint32_t peer, uint16_t peerPort, uint32_t destination, uint16_t destinationPort);
    // The next request with the code fails with the error.
    void failNext(uint32_t code, DWORD error);
    // The next raw socket cannot be made (or cannot broadcast) with the Winsock error.
    void failRawOpen(int error);
    void failBroadcast(int error);
    void failNextSend(int error);
    // Sends the packet to the packet port (as a datagram from loopback); false when no
    // packet port is known yet or the send fails.
    bool divert(const Bytes& packet);

    std::vector<Request> requests() const;
    std::vector<Injected> injected() const;
    std::vector<int> rawProtocols() const;
    int broadcastSet() const;
    int openRawSockets() const;
    uint16_t packetPort() const;   // network order, 0 until a capture record named one

private:
    mutable std::mutex lock_;   // guards everything below
    std::vector<Request> requests_;
    std::map<std::pair<uint32_t, uint16_t>, std::pair<uint32_t, uint16_t>> connections_;
    std::vector<std::pair<uint32_t, DWORD>> failures_;
    std::vector<Injected> injected_;
    std::vector<int> protocols_;
    std::vector<SOCKET> rawSockets_;
    int broadcast_ = 0;
    int rawOpenError_ = 0;
    int broadcastError_ = 0;
    int sendError_ = 0;
    uint16_t packetPort_ = 0;
};
