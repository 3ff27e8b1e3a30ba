#include "standins/simdevices/win/SimulatedFlowshimDevice.h"

#include <algorithm>
#include <cstring>

using namespace flowshimdevice;

SimulatedFlowshimDevice::~SimulatedFlowshimDevice() {
    std::lock_guard<std::mutex> g(lock_);
    for (SOCKET s : rawSockets_) ::closesocket(s);
}

bool SimulatedFlowshimDevice::control(HANDLE, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                      DWORD* returned, OVERLAPPED*) {
    std::lock_guard<std::mutex> g(lock_);
    const auto* bytes = static_cast<const uint8_t*>(in);
    Request logged{code, {}};
    if (bytes) logged.record.assign(bytes, bytes + inSize);
    requests_.push_back(logged);
    if (returned) *returned = 0;
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->first == code) {
            const DWORD error = it->second;
            failures_.erase(it);
            ::SetLastError(error);
            return false;
        }
    if (!bytes || inSize != kRecordBytes) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    switch (code) {
        case kIoctlConfigure:
        case kIoctlDeleteRoute: {
            FlowshimConfigRecord r;
            decodeFlowshimConfig(bytes, inSize, r);
            if (code == kIoctlConfigure && r.command == kCommandCapture && r.udpPort != 0) packetPort_ = r.udpPort;
            return true;
        }
        case kIoctlReverseNat:
            return true;
        case kIoctlLookup: {
            FlowshimNatRecord r;
            decodeFlowshimNat(bytes, inSize, r);
            auto it = connections_.find({r.address1, r.port1});
            if (it == connections_.end() || !out || outSize < kRecordBytes) {
                ::SetLastError(ERROR_NOT_FOUND);
                return false;
            }
            r.address2 = it->second.first;
            r.port2 = it->second.second;
            uint8_t answer[kRecordBytes];
            encodeFlowshimNat(r, answer);
            std::memcpy(out, answer, sizeof answer);
            if (returned) *returned = kRecordBytes;
            return true;
        }
        default:
            ::SetLastError(ERROR_INVALID_FUNCTION);
            return false;
    }
}

SOCKET SimulatedFlowshimDevice::open(int protocol) {
    std::lock_guard<std::mutex> g(lock_);
    protocols_.push_back(protocol);
    if (rawOpenError_) {
        ::WSASetLastError(std::exchange(rawOpenError_, 0));
        return INVALID_SOCKET;
    }
    // A socket of our own stands for the raw one, so that its value is no one else's.
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) rawSockets_.push_back(s);
    return s;
}

int SimulatedFlowshimDevice::setOption(SOCKET, int level, int name, const char*, int) {
    std::lock_guard<std::mutex> g(lock_);
    if (broadcastError_) {
        ::WSASetLastError(std::exchange(broadcastError_, 0));
        return SOCKET_ERROR;
    }
    if (level == SOL_SOCKET && name == SO_BROADCAST) ++broadcast_;
    return 0;
}

int SimulatedFlowshimDevice::sendTo(SOCKET, const char* data, int size, const sockaddr_in& to) {
    std::lock_guard<std::mutex> g(lock_);
    if (sendError_) {
        ::WSASetLastError(std::exchange(sendError_, 0));
        return SOCKET_ERROR;
    }
    injected_.push_back({to.sin_addr.s_addr, Bytes(data, data + size)});
    return size;
}

void SimulatedFlowshimDevice::close(SOCKET s) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find(rawSockets_.begin(), rawSockets_.end(), s);
    if (it == rawSockets_.end()) return;
    ::closesocket(s);
    rawSockets_.erase(it);
}

void SimulatedFlowshimDevice::addConnection(uint32_t peer, uint16_t peerPort, uint32_t destination,
                                            uint16_t destinationPort) {
    std::lock_guard<std::mutex> g(lock_);
    connections_[{peer, htons(peerPort)}] = {destination, htons(destinationPort)};
}

void SimulatedFlowshimDevice::failNext(uint32_t code, DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    failures_.push_back({code, error});
}

void SimulatedFlowshimDevice::failRawOpen(int error) {
    std::lock_guard<std::mutex> g(lock_);
    rawOpenError_ = error;
}

void SimulatedFlowshimDevice::failBroadcast(int error) {
    std::lock_guard<std::mutex> g(lock_);
    broadcastError_ = error;
}

void SimulatedFlowshimDevice::failNextSend(int error) {
    std::lock_guard<std::mutex> g(lock_);
    sendError_ = error;
}

bool SimulatedFlowshimDevice::divert(const Bytes& packet) {
    const uint16_t port = packetPort();
    if (port == 0) return false;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = port;
    const int sent = ::sendto(s, reinterpret_cast<const char*>(packet.data()), int(packet.size()), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::closesocket(s);
    return sent == int(packet.size());
}

std::vector<SimulatedFlowshimDevice::Request> SimulatedFlowshimDevice::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<SimulatedFlowshimDevice::Injected> SimulatedFlowshimDevice::injected() const {
    std::lock_guard<std::mutex> g(lock_);
    return injected_;
}

std::vector<int> SimulatedFlowshimDevice::rawProtocols() const {
    std::lock_guard<std::mutex> g(lock_);
    return protocols_;
}

int SimulatedFlowshimDevice::broadcastSet() const {
    std::lock_guard<std::mutex> g(lock_);
    return broadcast_;
}

int SimulatedFlowshimDevice::openRawSockets() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(rawSockets_.size());
}

uint16_t SimulatedFlowshimDevice::packetPort() const {
    std::lock_guard<std::mutex> g(lock_);
    return packetPort_;
}
