#include "capture/netdriver/win/NetdriverWfp.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "capture/device/DriverFiles.h"
#include "capture/device/win/DriverService.h"
#include "capture/device/win/ThreadEvents.h"

using namespace netdriver;

namespace {

HANDLE toHandle(NetdriverInstance instance) { return reinterpret_cast<HANDLE>(instance); }

// Kept for the process: the slot's callback may run at any thread's end.
ThreadEventSlot& sendEvents() {
    static ThreadEventSlot& slot = *new ThreadEventSlot;
    return slot;
}

HANDLE threadEvent() { return sendEvents().event(); }

}  // namespace

NetdriverWfp::NetdriverWfp() : NetdriverWfp(deviceIo(), serviceManagerIo()) {}

NetdriverWfp::NetdriverWfp(DeviceIo& devices, ServiceManagerIo& services) : devices_(devices), services_(services) {}

NetdriverWfp::~NetdriverWfp() {
    std::lock_guard<CriticalSection> hold(nodesLock_);
    nodes_.clear();
}

void NetdriverWfp::setProgramFolderForTests(const std::string& folder) { setDriverProgramFolderForTests(folder); }

int NetdriverWfp::sendEventCount() { return sendEvents().alive(); }

bool NetdriverWfp::driverFile(std::string& path) {
    const bool x86 = isThirtyTwoBitWindows(std::getenv("PROCESSOR_ARCHITEW6432"), std::getenv("PROCESSOR_ARCHITECTURE"));
    if (!driverFilePath(driverProgramFolder(), x86 ? "\\driver\\x86\\wfp\\cvndwfp.sys" : "\\driver\\x64\\wfp\\cvndwfp.sys",
                        path)) {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    return true;
}

long NetdriverWfp::request(NetdriverInstance instance, uint32_t code, const void* in, size_t inSize, void* out,
                           size_t outSize) {
    // The device is open for overlapped use: every request waits for its result.
    OVERLAPPED overlapped{};
    overlapped.hEvent = threadEvent();
    if (!overlapped.hEvent) return -1;
    DWORD returned = 0;
    if (devices_.control(toHandle(instance), code, in, DWORD(inSize), out, DWORD(outSize), &returned, &overlapped))
        return long(returned);
    if (::GetLastError() != ERROR_IO_PENDING) return -1;
    if (!devices_.overlappedResult(toHandle(instance), &overlapped, &returned, true)) return -1;
    return long(returned);
}

NetdriverInstance NetdriverWfp::openInstance() {
    HANDLE device = devices_.open(kDevicePath, true);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return 0;
        std::string file;
        ServiceHandle service;
        if (driverFile(file)) service = installDriverService(services_, kServiceName, file.c_str(), 3);
        if (service) {
            device = devices_.open(kDevicePath, true);
            if (device == INVALID_HANDLE_VALUE) printSystemError("Error CreateFile", ::GetLastError());
            // The driver stays loaded while its device is open; the service goes after.
            const DWORD openError = ::GetLastError();
            if (!services_.deleteService(service.get())) printSystemError("Error DeleteService", ::GetLastError());
            service.reset();
            ::SetLastError(openError);
        } else if (::GetLastError() == 0) {
            ::SetLastError(ERROR_OPEN_FAILED);
        }
        if (device == INVALID_HANDLE_VALUE) return 0;
    }
    std::printf("device: %p\n", static_cast<void*>(device));
    std::fflush(stdout);
    const NetdriverInstance instance = reinterpret_cast<NetdriverInstance>(device);
    uint8_t header[kInstanceRequestBytes];
    encodeRequest(DriverRequest{}, header, sizeof header);
    if (request(instance, kIoctlGetInstance, header, sizeof header, nullptr, 0) < 0) {
        std::printf("IOCTL_NETDRIVER_GET_INSTANCE rc=%08lx\n", static_cast<unsigned long>(::GetLastError()));
        std::fflush(stdout);
        devices_.close(device);
        return 0;
    }
    return instance;
}

void NetdriverWfp::closeInstance(NetdriverInstance instance) {
    uint8_t header[kInstanceRequestBytes];
    encodeRequest(DriverRequest{}, header, sizeof header);
    // A refusal changes nothing: closing the handle ends the instance in the driver too.
    request(instance, kIoctlCloseInstance, header, sizeof header, nullptr, 0);
    devices_.close(toHandle(instance));
    std::lock_guard<CriticalSection> hold(nodesLock_);
    for (size_t i = nodes_.size(); i-- > 0;)
        if (nodes_[i].instance == instance) nodes_.erase(nodes_.begin() + long(i));
}

uint32_t NetdriverWfp::recordRequest(NetdriverInstance instance, uint32_t code, size_t requestSize, uint32_t layer,
                                     const void* record) {
    DriverRequest r;
    r.layer = layer;
    r.argument = pointerArgument(record);
    uint8_t in[kApplyCaptureRequestBytes];   // the largest request
    encodeRequest(r, in, requestSize);
    uint32_t id = 0;
    if (request(instance, code, in, requestSize, &id, sizeof id) < long(sizeof id)) return 0;
    return id;
}

bool NetdriverWfp::idRequest(NetdriverInstance instance, uint32_t code, uint32_t id) {
    DriverRequest r;
    r.argument = idArgument(int32_t(id));
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    return request(instance, code, in, sizeof in, nullptr, 0) >= 0;
}

uint32_t NetdriverWfp::addCapture(NetdriverInstance instance, const InterfaceCapture& capture) {
    uint8_t record[kInterfaceCaptureBytes];
    encodeInterfaceCapture(capture, record);
    return recordRequest(instance, kIoctlAddCapture, kAddCaptureRequestBytes, 0, record);
}

bool NetdriverWfp::removeCapture(NetdriverInstance instance, uint32_t captureId) {
    return idRequest(instance, kIoctlRemoveCapture, captureId);
}

uint32_t NetdriverWfp::applyCapture(NetdriverInstance instance, uint32_t layer, const CaptureRule& rule) {
    uint8_t record[kCaptureRuleBytes];
    encodeCaptureRule(rule, record);
    return recordRequest(instance, kIoctlApplyCapture, kApplyCaptureRequestBytes, layer, record);
}

bool NetdriverWfp::unapplyCapture(NetdriverInstance instance, uint32_t ruleId) {
    return idRequest(instance, kIoctlUnapplyCapture, ruleId);
}

NatEntry* NetdriverWfp::natRequest(NetdriverInstance instance, uint32_t code, uint32_t addressA, uint32_t addressB,
                                   uint16_t portA, uint16_t portB, uint32_t protocol) {
    NatKey key;
    key.addressA = addressA;
    key.addressB = addressB;
    key.portA = portA;
    key.portB = portB;
    key.protocol = uint16_t(protocol);
    uint8_t keyBytes[kNatKeyBytes];
    encodeNatKey(key, keyBytes);
    DriverRequest r;
    r.argument = pointerArgument(keyBytes);
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    uint8_t out[kNatEntryBytes] = {};
    const long n = request(instance, code, in, sizeof in, out, sizeof out);
    if (n < long(sizeof out)) return nullptr;   // a short answer is no entry
    auto* entry = new (std::nothrow) NatEntry();
    if (entry && !decodeNatEntry(out, size_t(n), *entry)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

NatEntry* NetdriverWfp::lookupOriginal(NetdriverInstance instance, uint32_t addressA, uint32_t addressB,
                                       uint16_t portA, uint16_t portB, uint32_t protocol) {
    return natRequest(instance, kIoctlLookupOriginal, addressA, addressB, portA, portB, protocol);
}

NatEntry* NetdriverWfp::createReverseNat(NetdriverInstance instance, uint32_t addressA, uint32_t addressB,
                                         uint16_t portA, uint16_t portB, uint32_t protocol) {
    return natRequest(instance, kIoctlCreateReverseNat, addressA, addressB, portA, portB, protocol);
}

void NetdriverWfp::setTranslation(NetdriverInstance instance, NatEntry* entry, uint8_t kind, uint32_t address,
                                  uint16_t port) {
    if (!entry) return;
    Translation t;
    t.kind = kind;
    t.address = address;
    t.port = port;
    uint8_t translation[kTranslationBytes];
    encodeTranslation(t, translation);
    DriverRequest r;
    r.argument = pointerArgument(translation);
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    uint8_t out[kNatEntryBytes];
    encodeNatEntry(*entry, out);
    const long n = request(instance, kIoctlSetTranslation, in, sizeof in, out, sizeof out);
    if (n >= long(sizeof out)) decodeNatEntry(out, size_t(n), *entry);
}

void NetdriverWfp::releaseEntry(NetdriverInstance, NatEntry* entry) { delete entry; }

int NetdriverWfp::sendPacket(NetdriverInstance instance, const uint8_t* packet, int length, uint32_t) {
    if (!packet || length <= 0) return -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = threadEvent();
    if (!overlapped.hEvent) return -1;
    uint8_t in[kRequestBytes];
    encodeRequest(DriverRequest{}, in, sizeof in);
    DWORD sent = 0;
    // The packet travels as the request's output buffer; the driver only reads it.
    if (devices_.control(toHandle(instance), kIoctlSendPacket, in, sizeof in, const_cast<uint8_t*>(packet),
                         DWORD(length), &sent, &overlapped))
        return int(sent);
    if (::GetLastError() != ERROR_IO_PENDING) return -1;
    if (!devices_.overlappedResult(toHandle(instance), &overlapped, &sent, true)) return -2;
    return int(sent);
}

int32_t NetdriverWfp::openEvent(NetdriverInstance instance, int, int32_t queueId) {
    if (queueId >= 0) {
        std::lock_guard<CriticalSection> hold(nodesLock_);
        for (const QueueNode& n : nodes_)
            if (n.id == queueId && n.instance == instance) return queueId;
    }
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return -1;
    DriverRequest r;
    r.queueId = queueId;
    r.argument = pointerArgument(event.get());
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    int32_t id = -1;
    // Without a queue from the driver no node is kept (the event closes with `event`).
    if (request(instance, kIoctlOpenEvent, in, sizeof in, &id, sizeof id) < long(sizeof id) || id < 0) return -1;
    std::lock_guard<CriticalSection> hold(nodesLock_);
    nodes_.push_back(QueueNode{id, instance, std::move(event)});
    return id;
}

void NetdriverWfp::closeEvent(NetdriverInstance instance, int32_t queueId) {
    {
        std::lock_guard<CriticalSection> hold(nodesLock_);
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].id == queueId && nodes_[i].instance == instance) {
                nodes_.erase(nodes_.begin() + long(i));
                break;
            }
    }
    DriverRequest r;
    r.queueId = queueId;
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    // A refusal changes nothing: the queue ends with the instance at the latest.
    request(instance, kIoctlCloseEvent, in, sizeof in, nullptr, 0);
}

HANDLE NetdriverWfp::eventHandle(NetdriverInstance instance, int32_t queueId) {
    std::lock_guard<CriticalSection> hold(nodesLock_);
    for (const QueueNode& n : nodes_)
        if (n.id == queueId && n.instance == instance) return n.event.get();
    return nullptr;
}

QueuedPacket* NetdriverWfp::popQueued(NetdriverInstance instance, int32_t queueId) {
    auto* item = new (std::nothrow) QueuedPacket();
    if (!item) return nullptr;
    item->buffer.assign(kQueuedPacketBytes, 0);
    uint32_t info[kPacketInfoWords] = {};
    DriverRequest r;
    r.queueId = queueId;
    r.argument = pointerArgument(info);
    uint8_t in[kRequestBytes];
    encodeRequest(r, in, sizeof in);
    const long n = request(instance, kIoctlPopQueued, in, sizeof in, item->buffer.data(), item->buffer.size());
    if (n < 0) {
        delete item;
        return nullptr;
    }
    item->interfaceIndex = int32_t(info[0]);
    item->direction = int32_t(info[3]);
    item->length = int(n < long(item->buffer.size()) ? n : long(item->buffer.size()));
    return item;
}

void NetdriverWfp::freeQueued(NetdriverInstance, QueuedPacket* item) { delete item; }
