// In-process stand-ins for the tunnel's tests: a service that owns the log lines, a
// capture layer and a network helper that record what the tunnel asks of them (the
// helper can also drive any other capture layer, a real one over a simulated driver
// among them), the connectivity test's traffic as the fake capture layer catches it, and
// the VPN test peer's address and events (tests/peers/vpn_peer.py, started by CTest).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture/flowshim/win/ProbeTraffic.h"
#include "capture/win/Flowshim.h"
#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/service/win/Service.h"
#include "core/sys/win/Handles.h"
#include "support/TestFiles.h"
#include "support/TestPackets.h"
#include "support/TestWait.h"
#include "vpn/nethelper/win/VpnNethelper.h"
#include "vpn/records/VpnRecords.h"

namespace testsupport {

// A service whose log goes to a file of its own.
class LoggingService : public Service {
public:
    explicit LoggingService(const char* type = "VPNSSL_CLIENT") : Service(true, false), type_(type) {
        path_ = dir_.path() + "\\service.log";
        log().open(path_.c_str());
    }
    ~LoggingService() override { log().close(); }
    const char* typeName() const override { return type_; }
    std::string logText() const { return readFile(path_); }
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
    bool waitForLog(const std::string& text, int timeoutMs = 10000) const {
        return waitUntil([&] { return logHas(text); }, timeoutMs);
    }

private:
    const char* type_;
    TempDir dir_{"vpnlog"};
    std::string path_;
};

// Dotted text to a network-order address.
inline uint32_t ipv4(const char* text) {
    unsigned v[4] = {};
    std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    return v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24;
}

class FakeFlowshim : public Flowshim {
public:
    struct Intercepted {
        SOCKET socket;
        uint32_t source, destination;
        uint16_t sourcePort, destinationPort;
    };

    FakeFlowshim()
        : packetEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          acceptEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    bool setLocalIf(uint32_t, uint32_t) override { return true; }
    bool startNat(uint16_t, const std::vector<CaptureNetwork>&) override { return true; }
    bool originalDestination(SOCKET, uint32_t, uint16_t, uint32_t*, uint16_t*) override { return false; }
    bool addNetworkCapture(uint32_t, uint32_t, uint16_t, uint32_t) override { return true; }
    bool deleteRoute(uint32_t, uint32_t) override { return true; }
    HANDLE packetEvent() override { return packetEvent_.get(); }
    HANDLE acceptEvent() override { return acceptEvent_.get(); }
    int receivePacket(uint8_t* buffer, int size) override {
        std::lock_guard<std::mutex> g(lock_);
        ++reads;
        if (failReads) return -1;
        if (outgoing_.empty()) {
            ::ResetEvent(packetEvent_.get());
            return 0;
        }
        std::string p = outgoing_.front();
        outgoing_.pop_front();
        if (outgoing_.empty()) ::ResetEvent(packetEvent_.get());
        if (int(p.size()) > size && !lieAboutSize) return -1;
        std::memcpy(buffer, p.data(), std::min<size_t>(p.size(), size_t(size)));
        return int(p.size());
    }
    bool sendPacket(const uint8_t* data, int length) override {
        std::function<bool(const std::string&)> sink;
        {
            std::lock_guard<std::mutex> g(lock_);
            sink = injectionSink_;
        }
        const std::string packet(reinterpret_cast<const char*>(data), size_t(length));
        if (sink && sink(packet)) return true;
        std::lock_guard<std::mutex> g(lock_);
        if (keepInjected) injected.push_back(packet);
        if (++injectedCount_ == injectedTarget_) injectedReached_.notify_all();
        return true;
    }
    int acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort, uint32_t* destination,
                          uint16_t* destinationPort) override {
        std::lock_guard<std::mutex> g(lock_);
        if (intercepted_.empty()) {
            ::ResetEvent(acceptEvent_.get());
            return -1;
        }
        Intercepted i = intercepted_.front();
        intercepted_.pop_front();
        if (intercepted_.empty()) ::ResetEvent(acceptEvent_.get());
        *socket = i.socket;
        *source = i.source;
        *sourcePort = i.sourcePort;
        *destination = i.destination;
        *destinationPort = i.destinationPort;
        return 0;
    }
    SOCKET connectReverseNat(uint32_t, uint16_t, uint32_t destination, uint16_t port) override {
        AbSocket s;
        s.setHandle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!s.connect(destination, port)) return INVALID_SOCKET;
        lastReverseNat = s.handle();
        return s.detach();
    }
    void setDirectConnect(bool on) override { directConnect = on; }
    void setCaptureAllInterfaces(bool on) override { captureAll = on; }
    RcString errorText() const override { return RcString(failReads ? "leitura do driver falhou" : ""); }

    // Test side.
    void queuePacket(const std::string& packet, int copies = 1) {
        std::lock_guard<std::mutex> g(lock_);
        for (int i = 0; i < copies; ++i) outgoing_.push_back(packet);
        ::SetEvent(packetEvent_.get());
    }
    // Waits until `count` packets in all have been injected; false after `timeoutMs`.
    bool waitInjected(long count, int timeoutMs) {
        std::unique_lock<std::mutex> g(lock_);
        injectedTarget_ = count;
        return injectedReached_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                         [&] { return injectedCount_ >= count; });
    }
    void intercept(const Intercepted& i) {
        std::lock_guard<std::mutex> g(lock_);
        intercepted_.push_back(i);
        ::SetEvent(acceptEvent_.get());
    }
    void signalPacketsForever() { ::SetEvent(packetEvent_.get()); }
    std::vector<std::string> injectedPackets() {
        std::lock_guard<std::mutex> g(lock_);
        return injected;
    }
    // Takes injected packets before they are recorded (it returns true for those it took).
    void setInjectionSink(std::function<bool(const std::string&)> sink) {
        std::lock_guard<std::mutex> g(lock_);
        injectionSink_ = std::move(sink);
    }

    std::atomic<int> reads{0};
    std::atomic<bool> failReads{false};
    std::atomic<bool> lieAboutSize{false};
    std::atomic<bool> directConnect{false};
    std::atomic<bool> captureAll{false};
    // The socket the last connectReverseNat handed out (the stream's connection to its
    // destination).
    std::atomic<SOCKET> lastReverseNat{INVALID_SOCKET};
    // Off: injected packets are only counted (a long packet run).
    std::atomic<bool> keepInjected{true};

private:
    std::mutex lock_;
    std::condition_variable injectedReached_;
    long injectedCount_ = 0;
    long injectedTarget_ = -1;
    UniqueHandle packetEvent_;
    UniqueHandle acceptEvent_;
    std::deque<std::string> outgoing_;
    std::deque<Intercepted> intercepted_;
    std::vector<std::string> injected;
    std::function<bool(const std::string&)> injectionSink_;
};

inline uint16_t socketPort(SOCKET s) {
    sockaddr_in a{};
    int size = sizeof a;
    return ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

// The connectivity test's traffic as a FakeFlowshim catches it: the connection arrives as
// an intercepted loopback connection naming its destination, the datagram is queued as
// an IPv4/UDP packet from `source`, and the answer injected for it reaches the UDP socket
// (it is not recorded among the injected packets). Each half can be switched off.
class FakeProbeTraffic : public ProbeTraffic {
public:
    explicit FakeProbeTraffic(std::shared_ptr<FakeFlowshim> shim) : shim_(std::move(shim)) {}
    ~FakeProbeTraffic() override { shim_->setInjectionSink(nullptr); }

    bool connect(SOCKET socket, uint32_t destination, uint16_t port) override {
        if (onConnect) onConnect();
        if (!divert) return true;   // the connection goes out and nobody answers
        SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipv4("127.0.0.1");
        int size = sizeof a;
        bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
                  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) == 0;
        if (ok && ::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ok = ::WSAGetLastError() == WSAEWOULDBLOCK;
        const SOCKET accepted = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
        ::closesocket(listener);
        if (accepted == INVALID_SOCKET) return false;
        shim_->intercept({accepted, ipv4("127.0.0.1"), destination, socketPort(socket), port});
        return true;
    }

    int sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) override {
        if (socketPort(socket) == 0) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = ipv4("127.0.0.1");
            if (::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
        }
        const uint16_t from = socketPort(socket);
        {
            std::lock_guard<std::mutex> g(lock_);
            ports_.push_back(from);
        }
        shim_->setInjectionSink([this](const std::string& packet) { return deliver(packet); });
        if (queueDatagram) shim_->queuePacket(udpPacket(from, destination, port, std::string(data, size_t(length))));
        return length;
    }

    std::atomic<bool> divert{true};
    std::atomic<bool> queueDatagram{true};
    std::atomic<bool> deliverAnswers{true};
    uint32_t source = ipv4("192.168.1.5");
    std::function<void()> onConnect;   // runs as each test starts, on the tunnel's thread

private:
    std::string udpPacket(uint16_t from, uint32_t destination, uint16_t port, const std::string& payload) const {
        const Bytes p = ipv4Packet(17, ipToString(source).c_str(), ipToString(destination).c_str(),
                                   udpDatagram(from, port, payload));
        return std::string(p.begin(), p.end());
    }
    // An answer to one of the test's datagrams goes to its socket.
    bool deliver(const std::string& packet) {
        if (packet.size() < 28 || packet[9] != 17) return false;
        const size_t header = size_t(packet[0] & 0x0F) * 4;
        if (packet.size() < header + 8) return false;
        const uint16_t to = uint16_t(uint8_t(packet[header + 2]) << 8 | uint8_t(packet[header + 3]));
        {
            std::lock_guard<std::mutex> g(lock_);
            if (std::find(ports_.begin(), ports_.end(), to) == ports_.end()) return false;
        }
        if (!deliverAnswers) return true;
        SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipv4("127.0.0.1");
        a.sin_port = htons(to);
        ::sendto(s, packet.data() + header + 8, int(packet.size() - header - 8), 0, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
        ::closesocket(s);
        return true;
    }

    std::shared_ptr<FakeFlowshim> shim_;
    std::mutex lock_;
    std::vector<uint16_t> ports_;
};

// What the tunnel asked of the network helpers, in order, as text lines.
struct NethelperRecord {
    std::mutex lock;
    std::vector<std::string> calls;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(line);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    bool has(const std::string& line) {
        for (const std::string& c : snapshot())
            if (c == line) return true;
        return false;
    }
};

// Records what the tunnel asks. With a capture layer to drive, it also passes the local
// interface and the routes on to it, as the real helper does.
class FakeNethelper : public VpnNethelper {
public:
    struct Options {
        std::shared_ptr<Flowshim> capture;   // the helper's capture layer
        bool driveCapture = false;           // pass setLocalInterface and routes on to it
        std::function<void(uint32_t, uint32_t)> onAdapterAddress;
        std::shared_ptr<ProbeTraffic> probe;   // null: the process's
        std::function<void()> beforeGone;      // runs as the helper is deleted
    };

    FakeNethelper(std::shared_ptr<NethelperRecord> record, Options options, std::string error,
                  std::vector<std::pair<std::string, std::string>> interfaces)
        : record_(std::move(record)), options_(std::move(options)), error_(std::move(error)),
          interfaces_(std::move(interfaces)) {}
    ~FakeNethelper() override {
        if (options_.beforeGone) options_.beforeGone();
        record_->add("helper gone");
    }
    RcString errorText() const override {
        if (!error_.empty()) return RcString(error_.c_str());
        return options_.driveCapture && options_.capture ? captureError_ : RcString();
    }
    void setErrorText(const RcString& text) override { error_ = text.c_str(); }
    ProbeTraffic& probeTraffic() override { return options_.probe ? *options_.probe : ::probeTraffic(); }
    Flowshim* flowshim() override { return options_.capture.get(); }
    RcString captureDriverName() const override { return RcString(options_.driveCapture ? "netdriver_wfp" : "FAKE"); }
    bool setAdapterAddress(uint32_t address, uint32_t mask) override {
        record_->add("adapter " + text(address) + "/" + text(mask));
        if (options_.onAdapterAddress) options_.onAdapterAddress(address, mask);
        return true;
    }
    bool setLocalInterface(uint32_t address, uint32_t mask) override {
        record_->add("local " + text(address) + "/" + text(mask));
        if (!options_.driveCapture || options_.capture->setLocalIf(address, mask)) return true;
        captureError_ = options_.capture->errorText();
        return false;
    }
    bool addRoute(uint32_t address, uint32_t mask, uint32_t server) override {
        record_->add("add " + text(address) + "/" + text(mask) + " via " + text(server));
        if (!options_.driveCapture) return true;
        if (options_.capture->addNetworkCapture(address & mask, mask, 0, server)) return true;
        captureError_ = options_.capture->errorText();
        return false;
    }
    bool deleteRoute(uint32_t address, uint32_t mask) override {
        record_->add("delete " + text(address) + "/" + text(mask));
        return !options_.driveCapture || options_.capture->deleteRoute(address, mask);
    }
    bool fillInterfaceList(NetworkInterfaceList& list) override {
        NetworkInterface* i = list.list.add();
        i->label = "fake";
        for (auto& a : interfaces_) {
            NetworkAndMask* n = i->ips.add();
            n->address = ipv4(a.first.c_str());
            n->mask = ipv4(a.second.c_str());
        }
        return true;
    }
    static std::string text(uint32_t a) { return ipToString(a).c_str(); }

private:
    std::shared_ptr<NethelperRecord> record_;
    Options options_;
    std::string error_;
    std::vector<std::pair<std::string, std::string>> interfaces_;
    RcString captureError_;
};

class FakeNethelperProvider : public VpnNethelperProvider {
public:
    std::shared_ptr<NethelperRecord> record = std::make_shared<NethelperRecord>();
    std::shared_ptr<FakeFlowshim> shim = std::make_shared<FakeFlowshim>();
    // The connectivity test's traffic when the helpers hold `shim`.
    std::shared_ptr<FakeProbeTraffic> probe = std::make_shared<FakeProbeTraffic>(shim);
    // Another capture layer for the helpers to hold and drive (null: `shim`, not driven).
    std::shared_ptr<Flowshim> capture;
    std::function<void(uint32_t, uint32_t)> onAdapterAddress;
    // Runs as each helper is deleted (a tunnel's tear-down), before "helper gone".
    std::function<void()> beforeHelperGone;
    std::string createError;
    std::vector<std::pair<std::string, std::string>> interfaces = {{"192.168.1.5", "255.255.255.0"}};
    std::atomic<int> activations{0};
    std::atomic<int> stops{0};
    std::atomic<bool> failActivation{false};
    std::atomic<int> refuseActivations{0};   // so many activations from now on fail
    // The machine's own addresses and its routes' gateways (empty: they cannot be read).
    std::vector<std::string> hostAddresses = {"192.168.1.5", "192.168.1.1"};

    std::unique_ptr<VpnNethelper> create() override {
        record->add("create");
        FakeNethelper::Options options;
        options.capture = capture ? capture : std::shared_ptr<Flowshim>(shim);
        options.driveCapture = capture != nullptr;
        options.onAdapterAddress = onAdapterAddress;
        options.beforeGone = beforeHelperGone;
        if (!capture) options.probe = probe;
        return std::make_unique<FakeNethelper>(record, std::move(options), createError, interfaces);
    }
    bool activateAdapter(RcString& errorText) override {
        ++activations;
        record->add("activate");
        int refusals = refuseActivations.load();
        while (refusals > 0 && !refuseActivations.compare_exchange_weak(refusals, refusals - 1)) {
        }
        const bool refused = failActivation || refusals > 0;
        if (refused) errorText = "adaptador ausente";
        return !refused;
    }
    void stopAdapter() override {
        ++stops;
        record->add("stop");
    }
    bool fillHostAddresses(std::vector<uint32_t>& addresses) override {
        for (const std::string& a : hostAddresses) addresses.push_back(ipv4(a.c_str()));
        return !hostAddresses.empty();
    }
};

// The test peer started by CTest: its port and its event lines for one client port.
struct VpnPeer {
    static std::string folder() { return nativePath(std::string(CV_BINARY_DIR) + "/vpn-peer"); }
    static int port(const char* which) {
        const std::string text = readFile(folder() + "\\" + which + ".port");
        return std::atoi(text.c_str());
    }
    static std::vector<std::string> events(const char* which, uint16_t clientPort) {
        std::istringstream in(readFile(folder() + "\\" + which + ".events"));
        std::vector<std::string> out;
        const std::string prefix = std::to_string(clientPort) + " ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    static bool hasEvent(const char* which, uint16_t clientPort, const std::string& e) {
        for (const std::string& line : events(which, clientPort))
            if (line == e) return true;
        return false;
    }
};

}  // namespace testsupport
