// VpnSslClient: the service type "VPNSSL_CLIENT", one instance per configured VPN
// connection. Its connection thread brings the virtual adapter up, connects to the VPN
// server, runs a tunnel with its control handler until the tunnel ends, and retries on a
// fixed schedule (at once after a tunnel that was up; 30 s between failed attempts, the
// adapter restarted on the third; 600 s with an adapter restart from the seventh). The
// instance publishes the connection state (CONN_STATE) and the VPN address (CONN_IPV4)
// through its parameter record.
//
// A connection whose password is not stored is started by LOGIN with the user and
// password typed for it: they are kept by the instance (never in its record) until it
// stops or gets new parameters.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/records/StateCodes.h"
#include "core/service/win/Service.h"
#include "core/sys/win/Handles.h"
#include "vpn/records/VpnRecords.h"

class AbSocket;
class VpnNethelperProvider;

// Brings the virtual adapter up for a service through the provider. On failure (no
// provider: "ajudante de rede ausente") the line "<type>: Ativando o adaptador virtual:
// <reason>" goes to the service's log, the service goes to ERROR, and false.
bool activateVpnAdapter(VpnNethelperProvider* provider, Service& service);
class VpnTunel;

namespace tunnel {
class TunnelTlsContext;
}

class VpnSslClient : public Service {
public:
    static constexpr const char* kTypeName = "VPNSSL_CLIENT";
    static constexpr DWORD kStopWaitMs = 14000;
    // START's wait for a run that ended in ERROR to finish leaving (its thread has nothing
    // left to do but return): short, since START waits for the new run after it, all under
    // the command lock, and a console gives up on a reply after 15 s.
    static constexpr DWORD kEndingWaitMs = 2000;
    static constexpr DWORD kRetrySliceMs = 2000;
    static constexpr int kShortWaitSlices = 15;
    static constexpr int kLongWaitSlices = 300;
    static constexpr uint64_t kReportIntervalSeconds = 3600;

    static Service* create() { return new VpnSslClient(); }

    VpnSslClient();
    ~VpnSslClient() override;

    bool setParams(ServiceParams* params, RcString& errorText) override;
    // A record without a usable PORT or SERVER is refused by SET_CONFIG and CREATE.
    bool acceptNewParams(const ServiceParams& params, RcString& errorText) override;
    ServiceParams* createParams() override { return new VpnSslClientParams(); }
    // GET_CONFIG answers with the live state and address in the record. LOGIN (a LOGIN
    // record) answers as START does, the instance connecting with that user and password.
    bool command(const char* name, ParamSerializer* serializer, RcString& errorText) override;
    void start() override;
    void stop() override;
    const char* typeName() const override { return kTypeName; }
    void fillInfo(ServiceInfo& info) override;

    int32_t connectionState() const { return connState_.load(); }
    uint32_t vpnAddress() const { return vpnAddress_.load(); }
    // Copies the live state and address into the installed record.
    void refreshLiveFields();

    // The network helpers of every instance; until one is installed no adapter can be
    // activated.
    static void setNethelperProvider(std::shared_ptr<VpnNethelperProvider> provider);
    static std::shared_ptr<VpnNethelperProvider> nethelperProvider();
    // Tests: the length of one slice of the wait between attempts.
    static void setRetrySliceForTests(DWORD milliseconds);

protected:
    // Connects to the server; null when it cannot be reached. Gives up at once when
    // stop() is called meanwhile.
    virtual std::unique_ptr<AbSocket> connectServer(const char* host, uint16_t port);
    // The TLS of a new tunnel.
    virtual std::shared_ptr<tunnel::TunnelTlsContext> newTlsContext();
    // Waits `slices` slices, checking the stop flag before each; false when stopped.
    virtual bool waitSlices(int slices);
    virtual std::shared_ptr<VpnNethelperProvider> nethelpers() { return nethelperProvider(); }
    bool stopRequested() const { return stop_.load(); }
    HANDLE stopEvent() const { return stopEvent_.get(); }

private:
    static DWORD WINAPI threadEntry(void* self);
    void connectionThread();
    // One attempt: connect, tunnel, until it ends. True when the tunnel had been up.
    bool attempt(VpnSslClientParams& params, uint64_t& lastReport);
    void endThread();
    bool loginCommand(ParamSerializer* serializer, RcString& errorText);
    void forgetTypedCredentials();

    std::atomic<bool> stop_{false};
    UniqueHandle stopEvent_;              // manual-reset; set by stop
    std::mutex threadLock_;               // guards thread_ and tunnel_
    UniqueHandle thread_;
    std::atomic<bool> threadRunning_{false};
    VpnTunel* tunnel_ = nullptr;          // the tunnel of the running attempt
    std::atomic<int32_t> connState_{kConnIdle};
    std::atomic<uint32_t> vpnAddress_{0};
    std::mutex credentialsLock_;          // guards the three below
    bool typedCredentials_ = false;       // LOGIN gave the user and password of this run
    RcString typedUser_;
    RcString typedPassword_;
};
