#include "standins/simdevices/win/SimulatedDivertDevice.h"

#include <algorithm>
#include <cstring>

#include "capture/divert/DivertFilterRun.h"

using namespace divert;

namespace {

uint8_t* pointed(uint64_t argument) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(argument)); }

}  // namespace

SimulatedDivertDevice::~SimulatedDivertDevice() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& h : handles_)
        for (Waiting& w : h.second.waiting) SimulatedDevices::complete(w.overlapped, 0, ERROR_OPERATION_ABORTED);
}

bool SimulatedDivertDevice::fail(DWORD error) {
    ::SetLastError(error);
    return false;
}

DWORD SimulatedDivertDevice::fill(const Waiting& w, const Bytes& packet, const DivertAddress& address, DWORD* copied) {
    if (packet.size() > w.size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(w.buffer, packet.data(), packet.size());
    uint8_t where[kAddressBytes];
    encodeDivertAddress(address, where);
    std::memcpy(w.address, where, sizeof where);
    *copied = DWORD(packet.size());
    return 0;
}

bool SimulatedDivertDevice::control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                    DWORD* returned, OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> g(lock_);
    uint64_t argument = 0;
    const bool wellFormed = decodeDivertRequest(static_cast<const uint8_t*>(in), inSize, argument);
    Request logged{handle, code, argument, {}};
    if ((code == kIoctlStartFilter || code == kIoctlSend) && out)
        logged.buffer.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + outSize);
    requests_.push_back(logged);
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->first == code) {
            const DWORD error = it->second;
            failures_.erase(it);
            return fail(error);
        }
    if (!wellFormed) return fail(ERROR_INVALID_PARAMETER);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return fail(ERROR_INVALID_HANDLE);
    Handle& h = found->second;
    if (returned) *returned = 0;
    switch (code) {
        case kIoctlSetLayer:
            if (h.started || (argument != kLayerNetwork && argument != kLayerForward)) return fail(ERROR_INVALID_PARAMETER);
            h.layer = int(argument);
            return true;
        case kIoctlSetFlags:
            if (h.started) return fail(ERROR_INVALID_PARAMETER);
            h.flags = argument;
            return true;
        case kIoctlSetPriority: {
            const int64_t priority = int64_t(argument) - kPriorityBias;
            if (h.started || priority < kPriorityLowest || priority > kPriorityHighest) return fail(ERROR_INVALID_PARAMETER);
            h.priority = int(priority);
            return true;
        }
        case kIoctlStartFilter:
            if (h.started || !divertFilterObjectValid(static_cast<const uint8_t*>(out), outSize))
                return fail(ERROR_INVALID_PARAMETER);
            h.filter = logged.buffer;
            h.started = true;
            h.order = nextOrder_++;
            return true;
        case kIoctlReceive: {
            if (!h.started || !out || outSize == 0 || argument == 0) return fail(ERROR_INVALID_PARAMETER);
            if (failedReceives_ > 0) {
                --failedReceives_;
                return fail(receiveError_);
            }
            Waiting w{overlapped, static_cast<uint8_t*>(out), outSize, pointed(argument)};
            if (!h.backlog.empty()) {
                auto packet = h.backlog.front();
                h.backlog.pop_front();
                DWORD copied = 0;
                const DWORD error = fill(w, packet.first, packet.second, &copied);
                if (error) return fail(error);
                received_.push_back({handle, packet.first, packet.second});
                if (returned) *returned = copied;
                return true;
            }
            if (!overlapped) return fail(ERROR_INVALID_PARAMETER);
            SimulatedDevices::markPending(overlapped);
            h.waiting.push_back(w);
            return fail(ERROR_IO_PENDING);
        }
        case kIoctlSend: {
            DivertAddress address;
            if (!h.started || !out || outSize == 0 || argument == 0 ||
                !decodeDivertAddress(pointed(argument), kAddressBytes, address))
                return fail(ERROR_INVALID_PARAMETER);
            injected_.push_back({handle, logged.buffer, address});
            if (returned) *returned = outSize;
            return true;
        }
        default:
            return fail(ERROR_INVALID_FUNCTION);
    }
}

void SimulatedDivertDevice::opened(HANDLE handle) {
    std::lock_guard<std::mutex> g(lock_);
    handles_[handle] = Handle();
}

void SimulatedDivertDevice::closed(HANDLE handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    for (Waiting& w : it->second.waiting) SimulatedDevices::complete(w.overlapped, 0, ERROR_OPERATION_ABORTED);
    handles_.erase(it);
}

bool SimulatedDivertDevice::deliver(const Bytes& packet, const DivertAddress& address, int layer) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::pair<HANDLE, Handle*>> order;
    for (auto& h : handles_)
        if (h.second.started && h.second.layer == layer) order.push_back({h.first, &h.second});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second->priority != b.second->priority ? a.second->priority < b.second->priority
                                                        : a.second->order < b.second->order;
    });
    for (auto& [handle, h] : order) {
        if (!divertFilterMatches(h->filter.data(), h->filter.size(), packet.data(), packet.size(), address)) continue;
        if (h->waiting.empty()) {
            h->backlog.push_back({packet, address});
            return true;
        }
        const Waiting w = h->waiting.front();
        h->waiting.pop_front();
        DWORD copied = 0;
        const DWORD error = fill(w, packet, address, &copied);
        if (!error) received_.push_back({handle, packet, address});
        SimulatedDevices::complete(w.overlapped, copied, error);
        return true;
    }
    passed_.push_back({nullptr, packet, address});
    return false;
}

void SimulatedDivertDevice::failReceives(int count, DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    failedReceives_ = count;
    receiveError_ = error;
}

void SimulatedDivertDevice::failNext(uint32_t code, DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    failures_.push_back({code, error});
}

std::vector<SimulatedDivertDevice::Request> SimulatedDivertDevice::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<SimulatedDivertDevice::Packet> SimulatedDivertDevice::injected() const {
    std::lock_guard<std::mutex> g(lock_);
    return injected_;
}

std::vector<SimulatedDivertDevice::Packet> SimulatedDivertDevice::received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

std::vector<SimulatedDivertDevice::Packet> SimulatedDivertDevice::passed() const {
    std::lock_guard<std::mutex> g(lock_);
    return passed_;
}

int SimulatedDivertDevice::waitingReceives() const {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (auto& h : handles_) n += int(h.second.waiting.size());
    return n;
}

int SimulatedDivertDevice::startedHandles(int layer) const {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (auto& h : handles_) n += h.second.started && (layer < 0 || h.second.layer == layer);
    return n;
}

bool SimulatedDivertDevice::waitForReceives(int count, DWORD timeoutMs) const {
    const DWORD start = ::GetTickCount();
    while (waitingReceives() < count) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(5);
    }
    return true;
}
