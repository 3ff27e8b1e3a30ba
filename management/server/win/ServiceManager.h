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

// Adds the management service's rows to the command table and installs the start-up step
// that sets its port from the command line. Once, with the factory row.
void installManagementCommands();
// Pause of the restart thread before it ends the process (10 s; tests shorten it).
void setManagerRestartDelayForTests(unsigned milliseconds);
