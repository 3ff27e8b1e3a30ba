// NetdriverWfp: the Netdriver over the WFP callout driver's device "\\.\cvndwfp" - each
// operation is one control code carrying a driver request (NetdriverRecords.h). An
// instance is one open device handle. When the device is missing, the driver's kernel
// service is installed from the program's "driver" folder, started, and marked for
// deletion once the device is open. Devices and the service manager are reached through
// the process's DeviceIo and ServiceManagerIo, taken when the object is made.
#pragma once

#include <string>
#include <vector>

#include "capture/device/win/DeviceIo.h"
#include "capture/device/win/ServiceManagerIo.h"
#include "capture/netdriver/win/Netdriver.h"
#include "core/sys/win/Handles.h"

class NetdriverWfp : public Netdriver {
public:
    static constexpr const char* kDevicePath = "\\\\.\\cvndwfp";
    static constexpr const char* kServiceName = "cvndwfp";

    NetdriverWfp();
    NetdriverWfp(DeviceIo& devices, ServiceManagerIo& services);
    ~NetdriverWfp() override;
    NetdriverWfp(const NetdriverWfp&) = delete;
    NetdriverWfp& operator=(const NetdriverWfp&) = delete;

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
    int sendPacket(NetdriverInstance instance, const uint8_t* packet, int length, uint32_t flags) override;
    int32_t openEvent(NetdriverInstance instance, int mode, int32_t queueId) override;
    void closeEvent(NetdriverInstance instance, int32_t queueId) override;
    HANDLE eventHandle(NetdriverInstance instance, int32_t queueId) override;
    QueuedPacket* popQueued(NetdriverInstance instance, int32_t queueId) override;
    void freeQueued(NetdriverInstance instance, QueuedPacket* item) override;

    // The driver file: "<program folder>\driver\x64\wfp\cvndwfp.sys" (x86 on a 32-bit
    // Windows); false with error 161 when the path would be too long.
    static bool driverFile(std::string& path);
    // Tests: the folder taken as the program's (empty: the real one).
    static void setProgramFolderForTests(const std::string& folder);
    // Send events alive in the process (one per thread that has sent, until it ends).
    static int sendEventCount();

private:
    struct QueueNode {
        int32_t id;
        NetdriverInstance instance;
        UniqueHandle event;
    };

    // One request that waits for its overlapped result; the bytes returned, or -1.
    long request(NetdriverInstance instance, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize);
    // A request whose argument is a record's address and whose answer is an id (0: none).
    uint32_t recordRequest(NetdriverInstance instance, uint32_t code, size_t requestSize, uint32_t layer,
                           const void* record);
    // A request whose argument is an id.
    bool idRequest(NetdriverInstance instance, uint32_t code, uint32_t id);
    NatEntry* natRequest(NetdriverInstance instance, uint32_t code, uint32_t addressA, uint32_t addressB,
                         uint16_t portA, uint16_t portB, uint32_t protocol);

    DeviceIo& devices_;
    ServiceManagerIo& services_;
    // The queue nodes of every instance. The lock is the nodes' own; device calls are made
    // outside it.
    CriticalSection nodesLock_;
    std::vector<QueueNode> nodes_;
};
