// ServiceManager: the management service (type "MANAGER", one per process, hidden from the
// running list). Each accepted client gets a ConnectionManager that serves the control
// protocol (win/ConnectionManager.h) through the command table (ManagerCommands.h).
#pragma once

#include "core/net/IpAccessCache.h"
#include "core/net/win/ServiceTcp.h"

class ServiceManager : public ServiceTcp {
public:
    static constexpr const char* kTypeName = "MANAGER";
    // The factory row's create function.
    static Service* create();

    ServiceManager();
    ~ServiceManager() override;

    ServiceParams* createParams() override;
    const char* typeName() const override { return kTypeName; }
    bool setParams(ServiceParams* params, RcString& errorText) override;
    void acceptConnection(CV_IPv4Socket* socket, Session* session) override;

    // The allowed networks of the service admit the address (network order).
    bool admits(uint32_t address);

private:
    IpAccessCache access_;
};

// Adds the management service's rows to the command table. Once, with the factory row.
void installManagementCommands();
// Start-up, after the instances are rebuilt: the port of the command line (proxy|mail
// PORT) becomes the PORT of the instance "MANAGER". True when no port was given or it was
// taken; false when there is no such instance (nothing to log) or its parameters refuse
// the port (`failure` holds the line to log).
[[nodiscard]] bool applyCommandLinePort(RcString& failure);
// Pause of the restart thread before it ends the process (10 s; tests shorten it).
void setManagerRestartDelayForTests(unsigned milliseconds);
