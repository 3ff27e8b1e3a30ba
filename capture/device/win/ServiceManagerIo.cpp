/*
 * Service Control Manager calls go through a replaceable ServiceManagerIo kept in a process-wide
 * atomic pointer, where null means the Win32 implementation. setServiceManagerIo returns the
 * previous object and maps none to the system one, so the returned value can be passed back to
 * restore the earlier state.
 */
#include "capture/device/win/ServiceManagerIo.h"

#include <atomic>

namespace {

class SystemServiceManagerIo : public ServiceManagerIo {
public:
    // Null machine and database names select the local machine's active service database.
    SC_HANDLE openManager(DWORD access) override { return ::OpenSCManagerA(nullptr, nullptr, access); }
    SC_HANDLE openService(SC_HANDLE manager, const char* name, DWORD access) override {
        return ::OpenServiceA(manager, name, access);
    }
    SC_HANDLE createService(SC_HANDLE manager, const char* name, const char* displayName, DWORD access,
                            DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPath) override {
        // Passes no load-order group, tag, dependencies, account or password.
        return ::CreateServiceA(manager, name, displayName, access, serviceType, startType, errorControl, binaryPath,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    bool startService(SC_HANDLE service) override { return ::StartServiceA(service, 0, nullptr) != FALSE; }
    bool stopService(SC_HANDLE service) override {
        // ControlService fills the status, but only success or failure is returned.
        SERVICE_STATUS status;
        return ::ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    }
    bool deleteService(SC_HANDLE service) override { return ::DeleteService(service) != FALSE; }
    void close(SC_HANDLE handle) override { ::CloseServiceHandle(handle); }
};

SystemServiceManagerIo& systemIo() {
    // Allocated once and never freed, so it stays usable while other statics are destroyed.
    static SystemServiceManagerIo& io = *new SystemServiceManagerIo;
    return io;
}

std::atomic<ServiceManagerIo*> g_io{nullptr};

}  // namespace

ServiceManagerIo& systemServiceManagerIo() { return systemIo(); }

ServiceManagerIo& serviceManagerIo() {
    ServiceManagerIo* io = g_io.load();
    return io ? *io : systemIo();
}

ServiceManagerIo* setServiceManagerIo(ServiceManagerIo* io) {
    ServiceManagerIo* previous = g_io.exchange(io);
    return previous ? previous : &systemIo();
}
