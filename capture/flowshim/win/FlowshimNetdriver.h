// FlowshimNetdriver: the capture interface over the shared Netdriver (kinds "divert" and
// "netdriver_wfp"). It holds one driver instance and one packet queue; intercepted
// connections come to a local listening socket through the driver's redirect rules, and
// their original destination is the driver's NAT entry. One per VPN connection, used by
// that connection's threads (no lock of its own: the driver locks its own state).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "capture/netdriver/win/Netdriver.h"
#include "capture/win/Flowshim.h"
#include "core/sys/win/Handles.h"

class FlowshimNetdriver : public Flowshim {
public:
    // One capture rule applied for an interface.
    struct AppliedRule {
        int32_t index;
        uint32_t ruleId;
    };

    explicit FlowshimNetdriver(const char* kind);
    ~FlowshimNetdriver() override;
    FlowshimNetdriver(const FlowshimNetdriver&) = delete;
    FlowshimNetdriver& operator=(const FlowshimNetdriver&) = delete;

    bool setLocalIf(uint32_t address, uint32_t mask) override;
    bool setLocalInterfaces(const std::vector<LocalInterface>& interfaces) override;
    bool startNat(uint16_t port, const std::vector<CaptureNetwork>& networks) override;
    bool originalDestination(SOCKET socket, uint32_t peerAddress, uint16_t peerPort, uint32_t* address,
                             uint16_t* port) override;
    bool addNetworkCapture(uint32_t network, uint32_t mask, uint16_t port, uint32_t excludedAddress) override;
    bool deleteRoute(uint32_t network, uint32_t mask) override;
    void setDirectConnect(bool on) override { directConnect_ = on; }
    void setCaptureAllInterfaces(bool on) override { captureAllInterfaces_ = on; }
    void setLoopbackAddress(uint32_t address) override { loopbackAddress_ = address; }
    HANDLE acceptEvent() override { return acceptEvent_.get(); }
    int acceptIntercepted(SOCKET* socket, uint32_t* source, uint16_t* sourcePort, uint32_t* destination,
                          uint16_t* destinationPort) override;
    SOCKET connectReverseNat(uint32_t source, uint16_t sourcePort, uint32_t destination,
                             uint16_t destinationPort) override;
    HANDLE packetEvent() override;
    bool sendPacket(const uint8_t* data, int length) override;
    // A captured packet that is no whole IPv4 packet (or whose UDP header is cut) is
    // dropped: 0, as when none waits.
    int receivePacket(uint8_t* buffer, int size) override;

    // For tests: what the object holds.
    uint16_t listeningPort() const;   // host order, 0 until allocated
    const std::vector<LocalInterface>& localInterfaces() const { return interfaces_; }
    const std::vector<AppliedRule>& appliedRules() const { return appliedRules_; }
    int32_t queueId() const { return queueId_; }
    bool hasDriver() const { return netdriver_ != nullptr; }

private:
    bool driverLoaded();
    // Interface capture (when asked) and the redirect of TCP to `port` (network order) for
    // one local interface.
    bool setDefaultTcpCapture(uint16_t port, uint32_t address, uint32_t mask, int32_t index, bool withCapture,
                              uint32_t* captureId);
    void withdraw(const LocalInterface& entry);
    bool openListener();
    bool failIndex(uint32_t address);
    bool failText(const char* format, ...);

    Netdriver* netdriver_ = nullptr;
    UniqueHandle acceptEvent_;
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t listeningPort_ = 0;     // network order
    uint32_t loopbackAddress_ = 0;
    std::vector<LocalInterface> interfaces_;
    std::vector<AppliedRule> appliedRules_;
    bool captureAllInterfaces_ = false;
    bool directConnect_ = false;
    NetdriverInstance instance_ = 0;
    uint32_t redirectRule_ = 0;
    uint32_t queueRule_ = 0;
    uint32_t exclusionRule_ = 0;
    int32_t queueId_ = -1;
};
