#include "standins/simdevices/win/SimulatedWfpDevice.h"

#include <algorithm>
#include <cstring>

using namespace netdriver;

namespace {

// Where a request's argument points: this process's memory, as a kernel driver would
// read its caller's.
const uint8_t* pointed(uint64_t argument) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(argument)); }

size_t recordBytes(uint32_t code) {
    switch (code) {
        case kIoctlAddCapture: return kInterfaceCaptureBytes;
        case kIoctlApplyCapture: return kCaptureRuleBytes;
        case kIoctlLookupOriginal:
        case kIoctlCreateReverseNat: return kNatKeyBytes;
        case kIoctlSetTranslation: return kTranslationBytes;
        default: return 0;
    }
}

size_t requestBytes(uint32_t code) {
    switch (code) {
        case kIoctlGetInstance:
        case kIoctlCloseInstance: return kInstanceRequestBytes;
        case kIoctlAddCapture: return kAddCaptureRequestBytes;
        case kIoctlApplyCapture: return kApplyCaptureRequestBytes;
        default: return kRequestBytes;
    }
}

bool sameEnds(uint32_t a1, uint16_t p1, uint32_t b1, uint16_t q1, uint32_t a2, uint16_t p2, uint32_t b2, uint16_t q2) {
    return (a1 == a2 && p1 == p2 && b1 == b2 && q1 == q2) || (a1 == b2 && p1 == q2 && b1 == a2 && q1 == p2);
}

}  // namespace

SimulatedWfpDevice::~SimulatedWfpDevice() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& q : queues_) ::CloseHandle(q.second.event);
    for (PendingSend& p : pending_) SimulatedDevices::complete(p.overlapped, 0, ERROR_OPERATION_ABORTED);
}

bool SimulatedWfpDevice::fail(DWORD error) {
    ::SetLastError(error);
    return false;
}

bool SimulatedWfpDevice::answer(DWORD* returned, DWORD bytes) {
    if (returned) *returned = bytes;
    ::SetLastError(0);
    return true;
}

NatEntry* SimulatedWfpDevice::findEntry(const NatKey& key, bool alsoRedirected) {
    for (OwnedEntry& owned : entries_) {
        NatEntry& e = owned.entry;
        if (e.protocol != key.protocol) continue;
        if (sameEnds(e.addressA, e.portA, e.addressB, e.portB, key.addressA, key.portA, key.addressB, key.portB)) return &e;
        if (alsoRedirected && e.kind == kTranslateDestination &&
            sameEnds(e.addressA, e.portA, e.translatedAddress, e.translatedPort, key.addressA, key.portA, key.addressB,
                     key.portB))
            return &e;
    }
    return nullptr;
}

bool SimulatedWfpDevice::control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                 DWORD* returned, OVERLAPPED* overlapped) {
    std::function<void(const std::string&)> sink;
    std::string packet;
    bool result;
    {
        std::lock_guard<std::mutex> g(lock_);
        injectedNow_ = false;
        result = controlLocked(handle, code, in, inSize, out, outSize, returned, overlapped);
        if (injectedNow_ && injectionSink_) {
            sink = injectionSink_;
            packet.assign(static_cast<const char*>(out), outSize);
        }
    }
    if (sink) {
        // The sink's own calls must not change what the caller reads of this request.
        const DWORD error = ::GetLastError();
        sink(packet);
        ::SetLastError(error);
    }
    return result;
}

void SimulatedWfpDevice::setInjectionSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> g(lock_);
    injectionSink_ = std::move(sink);
}

bool SimulatedWfpDevice::controlLocked(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out,
                                       DWORD outSize, DWORD* returned, OVERLAPPED* overlapped) {
    const auto* input = static_cast<const uint8_t*>(in);
    DriverRequest r;
    const bool wellFormed = input && inSize >= requestBytes(code) && decodeRequest(input, inSize, r);
    Request logged{handle, code, {}, {}, outSize};
    if (input) logged.input.assign(input, input + inSize);
    if (wellFormed && recordBytes(code) && r.argument)
        logged.record.assign(pointed(r.argument), pointed(r.argument) + recordBytes(code));
    if (keepRecords_) requests_.push_back(logged);

    for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->first == 0 || it->first == code) {
            const DWORD error = it->second;
            failures_.erase(it);
            return fail(error);
        }
    if (!wellFormed) return fail(ERROR_INVALID_PARAMETER);
    const bool instance = std::find(instances_.begin(), instances_.end(), handle) != instances_.end();
    if (code == kIoctlGetInstance) {
        if (!instance) instances_.push_back(handle);
        return answer(returned, 0);
    }
    if (!instance) return fail(ERROR_INVALID_HANDLE);

    switch (code) {
        case kIoctlCloseInstance:
            endHandle(handle);
            return answer(returned, 0);
        case kIoctlAddCapture: {
            Capture c{handle, {}};
            if (!r.argument || outSize < 4 || !decodeInterfaceCapture(pointed(r.argument), kInterfaceCaptureBytes, c.capture))
                return fail(ERROR_INVALID_PARAMETER);
            const uint32_t id = nextCapture_++;
            captures_[id] = c;
            std::memcpy(out, &id, 4);
            return answer(returned, 4);
        }
        case kIoctlRemoveCapture: {
            auto it = captures_.find(uint32_t(r.argument));
            if (it == captures_.end() || it->second.handle != handle) return fail(ERROR_NOT_FOUND);
            captures_.erase(it);
            return answer(returned, 0);
        }
        case kIoctlApplyCapture: {
            Rule rule{handle, r.layer, {}};
            if (!r.argument || outSize < 4 || r.layer > 8 || !decodeCaptureRule(pointed(r.argument), kCaptureRuleBytes, rule.rule))
                return fail(ERROR_INVALID_PARAMETER);
            const uint32_t id = nextRule_++;
            rules_[id] = rule;
            std::memcpy(out, &id, 4);
            return answer(returned, 4);
        }
        case kIoctlUnapplyCapture: {
            auto it = rules_.find(uint32_t(r.argument));
            if (it == rules_.end() || it->second.handle != handle) return fail(ERROR_NOT_FOUND);
            rules_.erase(it);
            return answer(returned, 0);
        }
        case kIoctlOpenEvent: {
            if (outSize < 4 || !r.argument) return fail(ERROR_INVALID_PARAMETER);
            int32_t id = r.queueId;
            if (id < 0) {
                id = 1;
                for (auto& q : queues_) id = std::max(id, q.first + 1);
            } else if (queues_.count(id)) {
                return fail(ERROR_ALREADY_EXISTS);
            }
            HANDLE event = nullptr;
            // Our own reference to the client's event, as a kernel driver takes one.
            if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(r.argument)),
                                   ::GetCurrentProcess(), &event, 0, FALSE, DUPLICATE_SAME_ACCESS))
                return fail(ERROR_INVALID_HANDLE);
            queues_[id] = Queue{handle, event, {}};
            std::memcpy(out, &id, 4);
            return answer(returned, 4);
        }
        case kIoctlCloseEvent: {
            auto it = queues_.find(r.queueId);
            if (it == queues_.end() || it->second.handle != handle) return fail(ERROR_NOT_FOUND);
            ::CloseHandle(it->second.event);
            queues_.erase(it);
            return answer(returned, 0);
        }
        case kIoctlPopQueued: {
            auto it = queues_.find(r.queueId);
            if (it == queues_.end() || it->second.handle != handle) return fail(ERROR_NOT_FOUND);
            Queue& q = it->second;
            if (q.items.empty()) return fail(ERROR_NO_MORE_ITEMS);
            const Queue::Item item = q.items.front();
            if (item.packet.size() > outSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            q.items.pop_front();
            if (q.items.empty()) ::ResetEvent(q.event);
            std::memcpy(out, item.packet.data(), item.packet.size());
            if (r.argument) {
                uint32_t info[kPacketInfoWords] = {};
                info[0] = uint32_t(item.interfaceIndex);
                info[3] = uint32_t(item.direction);
                std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(r.argument)), info, sizeof info);
            }
            return answer(returned, DWORD(item.packet.size()));
        }
        case kIoctlSendPacket: {
            if (!out || outSize == 0) return fail(ERROR_INVALID_PARAMETER);
            injectedNow_ = true;
            if (keepRecords_) injected_.emplace_back(static_cast<const char*>(out), outSize);
            if (holdSends_ && overlapped) {
                SimulatedDevices::markPending(overlapped);
                pending_.push_back({overlapped, outSize});
                return fail(ERROR_IO_PENDING);
            }
            return answer(returned, outSize);
        }
        case kIoctlLookupOriginal:
        case kIoctlCreateReverseNat: {
            NatKey key;
            if (!r.argument || outSize < kNatEntryBytes || !decodeNatKey(pointed(r.argument), kNatKeyBytes, key))
                return fail(ERROR_INVALID_PARAMETER);
            NatEntry* e = findEntry(key, code == kIoctlLookupOriginal);
            if (code == kIoctlLookupOriginal) {
                if (!e) return fail(ERROR_NOT_FOUND);
            } else {
                if (e) return fail(ERROR_ALREADY_EXISTS);
                NatEntry made;
                made.refCount = 1;
                made.protocol = key.protocol;
                made.addressA = key.addressA;
                made.addressB = key.addressB;
                made.portA = key.portA;
                made.portB = key.portB;
                entries_.push_back({made, handle});
                e = &entries_.back().entry;
            }
            uint8_t bytes[kNatEntryBytes];
            encodeNatEntry(*e, bytes);
            std::memcpy(out, bytes, sizeof bytes);
            return answer(returned, DWORD(kNatEntryBytes));
        }
        case kIoctlSetTranslation: {
            Translation t;
            NatEntry given;
            if (!r.argument || !decodeTranslation(pointed(r.argument), kTranslationBytes, t) ||
                !decodeNatEntry(static_cast<const uint8_t*>(out), outSize, given))
                return fail(ERROR_INVALID_PARAMETER);
            NatKey key;
            key.addressA = given.addressA;
            key.addressB = given.addressB;
            key.portA = given.portA;
            key.portB = given.portB;
            key.protocol = uint16_t(given.protocol);
            NatEntry* e = findEntry(key, false);
            if (!e) return fail(ERROR_NOT_FOUND);
            e->kind = e->kindCopy = uint8_t(t.kind);
            e->translatedAddress = t.address;
            e->translatedPort = t.port;
            uint8_t bytes[kNatEntryBytes];
            encodeNatEntry(*e, bytes);
            std::memcpy(out, bytes, sizeof bytes);
            return answer(returned, DWORD(kNatEntryBytes));
        }
        default:
            return fail(ERROR_INVALID_FUNCTION);
    }
}

void SimulatedWfpDevice::endHandle(HANDLE handle) {
    instances_.erase(std::remove(instances_.begin(), instances_.end(), handle), instances_.end());
    for (auto it = captures_.begin(); it != captures_.end();) it = it->second.handle == handle ? captures_.erase(it) : ++it;
    for (auto it = rules_.begin(); it != rules_.end();) it = it->second.handle == handle ? rules_.erase(it) : ++it;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const OwnedEntry& e) { return e.owner == handle; }),
                   entries_.end());
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (it->second.handle != handle) {
            ++it;
            continue;
        }
        ::CloseHandle(it->second.event);
        it = queues_.erase(it);
    }
}

void SimulatedWfpDevice::closed(HANDLE handle) {
    std::lock_guard<std::mutex> g(lock_);
    endHandle(handle);
}

bool SimulatedWfpDevice::queuePacket(int32_t queueId, const std::string& packet, int32_t interfaceIndex,
                                     int32_t direction) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = queues_.find(queueId);
    if (it == queues_.end()) return false;
    it->second.items.push_back({packet, interfaceIndex, direction});
    ::SetEvent(it->second.event);
    return true;
}

void SimulatedWfpDevice::addNatEntry(const NatEntry& entry, HANDLE owner) {
    std::lock_guard<std::mutex> g(lock_);
    entries_.push_back({entry, owner});
}

void SimulatedWfpDevice::setKeepRecords(bool keep) {
    std::lock_guard<std::mutex> g(lock_);
    keepRecords_ = keep;
}

void SimulatedWfpDevice::failNext(uint32_t code, DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    failures_.push_back({code, error});
}

void SimulatedWfpDevice::holdSends(bool hold) {
    std::lock_guard<std::mutex> g(lock_);
    holdSends_ = hold;
}

void SimulatedWfpDevice::releaseSends(DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    for (PendingSend& p : pending_) SimulatedDevices::complete(p.overlapped, error ? 0 : p.bytes, error);
    pending_.clear();
}

int SimulatedWfpDevice::pendingSends() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(pending_.size());
}

std::vector<SimulatedWfpDevice::Request> SimulatedWfpDevice::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<std::string> SimulatedWfpDevice::injected() const {
    std::lock_guard<std::mutex> g(lock_);
    return injected_;
}

std::map<uint32_t, SimulatedWfpDevice::Capture> SimulatedWfpDevice::captures() const {
    std::lock_guard<std::mutex> g(lock_);
    return captures_;
}

std::map<uint32_t, SimulatedWfpDevice::Rule> SimulatedWfpDevice::rules() const {
    std::lock_guard<std::mutex> g(lock_);
    return rules_;
}

std::vector<NatEntry> SimulatedWfpDevice::natEntries() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<NatEntry> out;
    for (const OwnedEntry& e : entries_) out.push_back(e.entry);
    return out;
}

int SimulatedWfpDevice::queueCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(queues_.size());
}

int SimulatedWfpDevice::instanceCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(instances_.size());
}
