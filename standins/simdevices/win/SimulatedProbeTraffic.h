// SimulatedProbeTraffic: the connectivity test's traffic on a host whose capture driver is
// the simulated WFP device. The rules applied to the device decide as the driver decides
// for an outbound packet (capture/netdriver/CaptureRuleTable.h): a redirect takes the
// connection to the capture layer's listener over loopback, with the NAT entry that names
// its original destination; a queue rule takes the datagram, as the IPv4/UDP packet that
// the host sends through the NAT peer (from the virtual adapter's 10.234.234.1), into that
// queue; and the answer injected for the datagram reaches its socket. Without a rule the connection goes
// out unanswered and the datagram is lost. Made, it is in place as the process's
// ProbeTraffic; destroyed, the previous one is back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/flowshim/win/ProbeTraffic.h"
#include "standins/simdevices/win/SimulatedWfpDevice.h"

class SimulatedProbeTraffic : public ProbeTraffic {
public:
    explicit SimulatedProbeTraffic(std::shared_ptr<SimulatedWfpDevice> device);
    ~SimulatedProbeTraffic() override;
    SimulatedProbeTraffic(const SimulatedProbeTraffic&) = delete;
    SimulatedProbeTraffic& operator=(const SimulatedProbeTraffic&) = delete;

    bool connect(SOCKET socket, uint32_t destination, uint16_t port) override;
    int sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) override;

    // The datagrams whose answers it delivers are the latest kWaitingDatagrams: one
    // connectivity test waits for its answer only seconds, so older ones are long past.
    static constexpr size_t kWaitingDatagrams = 64;
    size_t waitingDatagrams();

    // Test side: datagrams are still queued where a rule says, and the answers injected
    // for them still reach their sockets.
    std::atomic<bool> queueDatagrams{true};
    std::atomic<bool> deliverAnswers{true};

private:
    void deliver(const std::string& packet);

    std::shared_ptr<SimulatedWfpDevice> device_;
    ProbeTraffic* previous_;
    std::mutex lock_;               // guards ports_
    std::vector<uint16_t> ports_;   // the waiting datagrams' source ports (host order)
};
