// NetdriverDivert: the Netdriver in user mode over the packet-divert driver. Its interface
// captures choose the filters of two divert handles - NETWORK (captured inbound and
// outbound traffic, layer 0) and FORWARD (forwarded traffic, layer 1), both at priority 21
// - and four capture threads per open handle receive what the filters take, run each
// packet through the DivertEngine (rules, NAT, rewrites, checksums) and re-inject it on
// the NETWORK handle, queue it for the VPN engine, or drop it. An address-change watcher
// takes a new route snapshot for the injection interfaces when the host's addresses
// change, and purges the NAT table every 20 of its 2-second waits. Instances are numbers
// (no device is opened per instance); entry times are the connection layer's clock
// (netNow).
//
// Everything the threads touch lives in one shared state that each thread holds, and each
// capture thread holds its own record too: a thread that outlives its bounded wait at
// shutdown keeps both alive, so nothing is freed under it, and sends nothing once told to
// stop. A capture change that leaves the filters as they were keeps the handles and
// threads and takes a new route snapshot, while every capture thread still runs; a
// thread that ends after more than 10 failed receives in a row says so in the service's
// log, and the next capture change opens the filters and starts the threads again.
// Queue ids are never given twice in a driver's life. Locks: the capture lock (captures, filter rebuilds, the capture
// threads) before the handle lock (the two handles, held shared across every send, of
// sendPacket and of the capture threads); the queue lock
// and the engine's own lock are taken alone.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "capture/netdriver/win/Netdriver.h"

class NetdriverDivert : public Netdriver {
public:
    // Packets a user queue keeps at most; more are dropped.
    static constexpr size_t kQueueLimit = 1024;
    static constexpr int kCaptureThreadsPerHandle = 4;
    static constexpr int kPriority = 21;

    NetdriverDivert();
    ~NetdriverDivert() override;
    NetdriverDivert(const NetdriverDivert&) = delete;
    NetdriverDivert& operator=(const NetdriverDivert&) = delete;

    NetdriverInstance openInstance() override;
    uint32_t addCapture(NetdriverInstance instance, const InterfaceCapture& capture) override;
    bool removeCapture(NetdriverInstance instance, uint32_t captureId) override;
    NatEntry* lookupOriginal(NetdriverInstance instance, uint32_t addressA, uint32_t addressB, uint16_t portA,
                             uint16_t portB, uint32_t protocol) override;
    NatEntry* createReverseNat(NetdriverInstance instance, uint32_t addressA, uint32_t addressB, uint16_t portA,
                               uint16_t portB, uint32_t protocol) override;
    void setTranslation(NetdriverInstance instance, NatEntry* entry, uint8_t kind, uint32_t address,
                        uint16_t port) override;
    void releaseEntry(NetdriverInstance instance, NatEntry* entry) override;
    uint32_t applyCapture(NetdriverInstance instance, uint32_t layer, const CaptureRule& rule) override;
    bool unapplyCapture(NetdriverInstance instance, uint32_t ruleId) override;
    void closeInstance(NetdriverInstance instance) override;
    // 1 when the packet was injected, else 0.
    int sendPacket(NetdriverInstance instance, const uint8_t* packet, int length, uint32_t flags) override;
    int32_t openEvent(NetdriverInstance instance, int mode, int32_t queueId) override;
    void closeEvent(NetdriverInstance instance, int32_t queueId) override;
    HANDLE eventHandle(NetdriverInstance instance, int32_t queueId) override;
    QueuedPacket* popQueued(NetdriverInstance instance, int32_t queueId) override;
    void freeQueued(NetdriverInstance instance, QueuedPacket* item) override;

    // The system's message for an error, each CR/LF as "|" and the last one removed: the
    // calling thread's own text.
    static std::string systemErrorText(DWORD error);

    struct State;

    // For tests: what runs; how long a capture thread waits after a failed receive (2000
    // ms unless set) and how long a stop waits for a thread (5000 ms); threads that did
    // not end in time (left running with their own reference to the state).
    int captureThreads() const;
    bool watcherRunning() const;
    size_t natKeys() const;
    size_t queuedPackets(int32_t queueId) const;
    std::weak_ptr<State> stateForTests() const { return state_; }
    static void setReceiveRetryDelayForTests(DWORD ms);
    static void setStopWaitForTests(DWORD ms);
    static int threadsLeftRunning();
    // Capture thread records alive in the process (a left-running thread keeps its own).
    static int captureThreadRecords();

private:
    std::shared_ptr<State> state_;
};
