// SimulatedWfpDevice: the WFP callout driver's device as its client sees it. It answers
// every control code of the client with the driver requests and records of
// capture/netdriver/NetdriverRecords.h: instances (one per handle that asked), interface
// captures and capture rules with their ids, queues of captured packets with their events,
// NAT entries, injected packets. It captures no traffic by itself: a test (or a simulated
// run) queues the packets and adds the NAT entries that the real driver would make, and
// may take each injected packet on to where the network would carry it. Every
// request is recorded with its bytes (and the bytes of the record it points at), in order,
// and every injected packet, unless the records are switched off (a long simulated run).
// As the driver does, it forgets the NAT entries of an instance when the instance closes:
// those it made for the instance and those of connections that the instance's redirect
// rules diverted.
// Thread-safe: the client's threads and the test's may call at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture/netdriver/NetdriverRecords.h"
#include "standins/simdevices/win/SimulatedDevices.h"

class SimulatedWfpDevice : public SimulatedDevice {
public:
    // One request as it arrived.
    struct Request {
        HANDLE handle;
        uint32_t code;
        std::vector<uint8_t> input;    // the request bytes
        std::vector<uint8_t> record;   // the record its argument points at (captures, rules, keys, translations)
        uint32_t outputSize;
    };
    struct Rule {
        HANDLE handle;
        uint32_t layer;
        CaptureRule rule;
    };
    struct Capture {
        HANDLE handle;
        InterfaceCapture capture;
    };

    ~SimulatedWfpDevice() override;

    bool control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override;
    void closed(HANDLE handle) override;

    // Test side.
    // Queues a captured packet (its event is set); false when no queue has the id.
    bool queuePacket(int32_t queueId, const std::string& packet, int32_t interfaceIndex = 3,
                     int32_t direction = netdriver::kOutbound);
    // A connection that the driver has seen (found by lookupOriginal); `owner` is the
    // instance whose redirect rule diverted it (its entries go when it closes), null for
    // none (kept).
    void addNatEntry(const NatEntry& entry, HANDLE owner = nullptr);
    // The next request with the code (0: any code) fails with the error.
    void failNext(uint32_t code, DWORD error);
    // While held, injected packets stay pending until releaseSends (which fails them when
    // `error` is not 0).
    void holdSends(bool hold);
    void releaseSends(DWORD error = 0);
    int pendingSends() const;
    // Called with each injected packet, on the injecting thread, after it is recorded.
    void setInjectionSink(std::function<void(const std::string&)> sink);
    // Off: requests() and injected() stay empty from now on (a long simulated run).
    void setKeepRecords(bool keep);

    std::vector<Request> requests() const;
    std::vector<std::string> injected() const;
    std::map<uint32_t, Capture> captures() const;
    std::map<uint32_t, Rule> rules() const;
    std::vector<NatEntry> natEntries() const;
    int queueCount() const;
    int instanceCount() const;

private:
    struct Queue {
        HANDLE handle;
        HANDLE event;   // our own duplicate of the client's event
        struct Item {
            std::string packet;
            int32_t interfaceIndex;
            int32_t direction;
        };
        std::deque<Item> items;
    };
    struct OwnedEntry {
        NatEntry entry;
        HANDLE owner;
    };
    struct PendingSend {
        OVERLAPPED* overlapped;
        DWORD bytes;
    };

    bool controlLocked(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned, OVERLAPPED* overlapped);
    bool fail(DWORD error);
    bool answer(DWORD* returned, DWORD bytes);
    void endHandle(HANDLE handle);
    NatEntry* findEntry(const NatKey& key, bool alsoRedirected);

    mutable std::mutex lock_;   // guards everything below
    std::vector<Request> requests_;
    std::vector<HANDLE> instances_;
    std::map<uint32_t, Capture> captures_;
    std::map<uint32_t, Rule> rules_;
    std::map<int32_t, Queue> queues_;
    std::vector<OwnedEntry> entries_;
    std::vector<std::string> injected_;
    std::vector<PendingSend> pending_;
    std::vector<std::pair<uint32_t, DWORD>> failures_;
    bool holdSends_ = false;
    bool keepRecords_ = true;
    bool injectedNow_ = false;   // the request under way injected a packet
    std::function<void(const std::string&)> injectionSink_;
    uint32_t nextCapture_ = 1;
    uint32_t nextRule_ = 1;
};
