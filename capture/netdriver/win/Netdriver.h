// Netdriver: the packet driver under the capture layer - interface captures, capture
// rules with NAT actions, connection (NAT) entries, a queue of captured packets with its
// event, and packet injection. One driver object serves the whole process, shared by
// every VPN connection through a user count (acquireNetdriver, release); each user holds
// its own instance of it. Records and their forms: capture/netdriver/NetdriverRecords.h.
#pragma once

#include <windows.h>

#include <cstdint>

#include "capture/netdriver/NetdriverRecords.h"

// The value that openInstance gives: 0 means none.
using NetdriverInstance = uintptr_t;

class Netdriver {
public:
    virtual ~Netdriver() = default;

    // Closes the instance and drops one user; the last user's release destroys the shared
    // driver (so the object may be gone when this returns).
    void release(NetdriverInstance instance);

    // 0 on failure.
    virtual NetdriverInstance openInstance() = 0;
    // The capture id, 0 on failure.
    virtual uint32_t addCapture(NetdriverInstance instance, const InterfaceCapture& capture) = 0;
    virtual bool removeCapture(NetdriverInstance instance, uint32_t captureId) = 0;
    // A new entry (release it with releaseEntry), or null.
    virtual NatEntry* lookupOriginal(NetdriverInstance instance, uint32_t addressA, uint32_t addressB, uint16_t portA,
                                     uint16_t portB, uint32_t protocol) = 0;
    virtual NatEntry* createReverseNat(NetdriverInstance instance, uint32_t addressA, uint32_t addressB,
                                       uint16_t portA, uint16_t portB, uint32_t protocol) = 0;
    virtual void setTranslation(NetdriverInstance instance, NatEntry* entry, uint8_t kind, uint32_t address,
                                uint16_t port) = 0;
    virtual void releaseEntry(NetdriverInstance instance, NatEntry* entry) = 0;
    // The rule id, 0 on failure.
    virtual uint32_t applyCapture(NetdriverInstance instance, uint32_t layer, const CaptureRule& rule) = 0;
    virtual bool unapplyCapture(NetdriverInstance instance, uint32_t ruleId) = 0;
    virtual void closeInstance(NetdriverInstance instance) = 0;
    // Bytes sent; 0 or less on failure.
    virtual int sendPacket(NetdriverInstance instance, const uint8_t* packet, int length, uint32_t flags) = 0;
    // The queue id, -1 on failure. A queue id of 0 or more that the instance already has
    // is returned as it is; -1 asks for a new queue.
    virtual int32_t openEvent(NetdriverInstance instance, int mode, int32_t queueId) = 0;
    virtual void closeEvent(NetdriverInstance instance, int32_t queueId) = 0;
    // The queue's event (signalled while packets wait), null when unknown.
    virtual HANDLE eventHandle(NetdriverInstance instance, int32_t queueId) = 0;
    // The first queued packet (free it with freeQueued), or null.
    virtual QueuedPacket* popQueued(NetdriverInstance instance, int32_t queueId) = 0;
    virtual void freeQueued(NetdriverInstance instance, QueuedPacket* item) = 0;
};

// The shared driver with a new instance of it, made on first use: NetdriverWfp for the
// kind "netdriver_wfp", the user-mode divert driver for any other kind. Null when the
// driver cannot be made or opens no instance.
Netdriver* acquireNetdriver(NetdriverInstance* instance, const char* kind);

// Users of the shared driver (0 when there is none).
int netdriverUsers();
