// FakeServiceManager: a ServiceManagerIo with services in memory. Each call is recorded
// as a line ("OpenSCManager", "OpenService cvndwfp", "CreateService cvndwfp <path>",
// "StartService cvndwfp", "ControlService cvndwfp stop", "DeleteService cvndwfp",
// "CloseServiceHandle cvndwfp"); answers can be scripted to fail with a system error; a
// started service can bring a simulated device up (onStart). A service marked for
// deletion goes when its last handle closes, as with the system's manager.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture/device/win/ServiceManagerIo.h"

class FakeServiceManager : public ServiceManagerIo {
public:
    enum Op { kOpenManager, kOpenService, kCreateService, kStartService, kStopService, kDeleteService };
    struct Service {
        std::string displayName;
        std::string binaryPath;
        DWORD type = 0;
        DWORD startType = 0;
        DWORD errorControl = 0;
        bool running = false;
        bool markedForDeletion = false;
    };

    ~FakeServiceManager() override;

    SC_HANDLE openManager(DWORD access) override;
    SC_HANDLE openService(SC_HANDLE manager, const char* name, DWORD access) override;
    SC_HANDLE createService(SC_HANDLE manager, const char* name, const char* displayName, DWORD access,
                            DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPath) override;
    bool startService(SC_HANDLE service) override;
    bool stopService(SC_HANDLE service) override;
    bool deleteService(SC_HANDLE service) override;
    void close(SC_HANDLE handle) override;

    // The next `times` calls of the operation fail with the error.
    void failNext(Op op, DWORD error, int times = 1);
    void addService(const std::string& name, const Service& service);
    // Called (outside the manager's lock) when a service starts.
    void setOnStart(std::function<void(const std::string& name)> onStart);

    std::vector<std::string> calls() const;
    // Off: calls() stays as it is from now on (a long simulated run).
    void setKeepCalls(bool keep);
    bool has(const std::string& name) const;
    Service service(const std::string& name) const;
    int openHandles() const;

private:
    bool scriptedFailure(Op op);
    std::string nameOf(SC_HANDLE handle) const;
    SC_HANDLE newHandle(const std::string& name);
    void note(std::string call) {
        if (keepCalls_) calls_.push_back(std::move(call));
    }

    mutable std::mutex lock_;   // guards everything below
    std::map<std::string, Service> services_;
    std::map<SC_HANDLE, std::string> handles_;   // "" for the manager
    std::multimap<Op, DWORD> failures_;
    std::vector<std::string> calls_;
    bool keepCalls_ = true;
    std::function<void(const std::string&)> onStart_;
};

// Puts a ServiceManagerIo in place for a scope and the previous one back after it.
class ScopedServiceManagerIo {
public:
    explicit ScopedServiceManagerIo(ServiceManagerIo& io) : previous_(setServiceManagerIo(&io)) {}
    ~ScopedServiceManagerIo() { setServiceManagerIo(previous_); }
    ScopedServiceManagerIo(const ScopedServiceManagerIo&) = delete;
    ScopedServiceManagerIo& operator=(const ScopedServiceManagerIo&) = delete;

private:
    ServiceManagerIo* previous_;
};
