// ServiceManagerIo: the calls of the Service Control Manager that install, start, stop
// and remove a driver's service. The system's implementation is the Win32 service API; a
// stand-in (standins/simdevices) scripts its answers and can bring a simulated device up
// when a driver service starts. Failures leave the thread's last error set, as the system
// does. Handles are closed through the same object (ServiceHandle keeps it).
#pragma once

#include <windows.h>
#include <winsvc.h>

class ServiceManagerIo {
public:
    virtual ~ServiceManagerIo() = default;
    virtual SC_HANDLE openManager(DWORD access) = 0;
    virtual SC_HANDLE openService(SC_HANDLE manager, const char* name, DWORD access) = 0;
    virtual SC_HANDLE createService(SC_HANDLE manager, const char* name, const char* displayName, DWORD access,
                                    DWORD serviceType, DWORD startType, DWORD errorControl,
                                    const char* binaryPath) = 0;
    virtual bool startService(SC_HANDLE service) = 0;
    // SERVICE_CONTROL_STOP.
    virtual bool stopService(SC_HANDLE service) = 0;
    // Marks the service for deletion.
    virtual bool deleteService(SC_HANDLE service) = 0;
    virtual void close(SC_HANDLE handle) = 0;
};

ServiceManagerIo& serviceManagerIo();
// Puts `io` in place of the system's (null: the system's again); returns what was in place.
ServiceManagerIo* setServiceManagerIo(ServiceManagerIo* io);
ServiceManagerIo& systemServiceManagerIo();

// A service-manager handle and the object that opened it; closed once.
class ServiceHandle {
public:
    ServiceHandle() = default;
    ServiceHandle(ServiceManagerIo& io, SC_HANDLE handle) : io_(&io), handle_(handle) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ServiceHandle(ServiceHandle&& other) noexcept : io_(other.io_), handle_(other.release()) {}
    ServiceHandle& operator=(ServiceHandle&& other) noexcept {
        if (this != &other) {
            reset();
            io_ = other.io_;
            handle_ = other.release();
        }
        return *this;
    }
    ~ServiceHandle() { reset(); }

    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    SC_HANDLE release() {
        SC_HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    void reset() {
        if (handle_ && io_) io_->close(handle_);
        handle_ = nullptr;
    }

private:
    ServiceManagerIo* io_ = nullptr;
    SC_HANDLE handle_ = nullptr;
};
