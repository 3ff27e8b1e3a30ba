// SimulatedDivertDevice: the packet-divert driver's device as its library sees it. Each
// handle takes its layer, flags and priority, then a compiled filter object, which is
// checked and kept. A test (or a simulated run) hands it the packets that the network
// would carry: the first started handle of the packet's layer whose filter passes the
// packet gets it (handles by priority, lowest number first, then in the order they
// started), into a receive that waits or else into the handle's backlog; a packet that no
// filter takes is kept as passed. Injected packets are kept with their address. Receives
// wait (overlapped) until a packet comes; closing a handle ends its waiting receives with
// ERROR_OPERATION_ABORTED. Every request is recorded in order. Thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "capture/divert/DivertRequest.h"
#include "standins/simdevices/win/SimulatedDevices.h"

class SimulatedDivertDevice : public SimulatedDevice {
public:
    using Bytes = std::vector<uint8_t>;
    struct Request {
        HANDLE handle;
        uint32_t code;
        uint64_t argument;
        Bytes buffer;   // the filter object (start) or the packet (send)
    };
    struct Packet {
        HANDLE handle;   // the handle that received or sent it (null: passed)
        Bytes bytes;
        DivertAddress address;
    };

    ~SimulatedDivertDevice() override;

    bool control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override;
    void opened(HANDLE handle) override;
    void closed(HANDLE handle) override;

    // Test side.
    // Offers a packet at the layer; true when a handle's filter took it.
    bool deliver(const Bytes& packet, const DivertAddress& address, int layer = divert::kLayerNetwork);
    // The next `count` receives (of any handle) fail at once with the error.
    void failReceives(int count, DWORD error);
    // The next request with the code fails with the error.
    void failNext(uint32_t code, DWORD error);

    std::vector<Request> requests() const;
    std::vector<Packet> injected() const;
    std::vector<Packet> received() const;   // packets handed to a receive
    std::vector<Packet> passed() const;
    int waitingReceives() const;
    // Handles whose filter is started (at the layer; -1 any).
    int startedHandles(int layer = -1) const;
    // Waits up to `timeoutMs` for `count` receives to be waiting.
    bool waitForReceives(int count, DWORD timeoutMs) const;

private:
    struct Waiting {
        OVERLAPPED* overlapped;
        uint8_t* buffer;
        DWORD size;
        uint8_t* address;   // where the caller wants the packet address
    };
    struct Handle {
        int layer = divert::kLayerNetwork;
        int priority = 0;
        uint64_t flags = 0;
        bool started = false;
        uint64_t order = 0;
        Bytes filter;
        std::deque<Waiting> waiting;
        std::deque<std::pair<Bytes, DivertAddress>> backlog;
    };

    bool fail(DWORD error);
    // Hands the packet to the receive; the bytes copied, or an error.
    DWORD fill(const Waiting& w, const Bytes& packet, const DivertAddress& address, DWORD* copied);

    mutable std::mutex lock_;   // guards everything below
    std::map<HANDLE, Handle> handles_;
    std::vector<Request> requests_;
    std::vector<Packet> injected_;
    std::vector<Packet> received_;
    std::vector<Packet> passed_;
    std::vector<std::pair<uint32_t, DWORD>> failures_;
    int failedReceives_ = 0;
    DWORD receiveError_ = 0;
    uint64_t nextOrder_ = 1;
};
