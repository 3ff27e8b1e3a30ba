// DeviceIo: how the driver clients reach a kernel device - open it by its path ("\\.\Name")
// for read and write with no sharing, send control codes (completed at once or pending
// with an overlapped result), close it. The system's implementation is CreateFileA,
// DeviceIoControl, GetOverlappedResult and CloseHandle; a simulated device set in its
// place answers the same calls in process. Every call keeps the system's error convention:
// failure leaves the thread's last error set.
#pragma once

#include <windows.h>

class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    // INVALID_HANDLE_VALUE on failure (error 2 when no driver offers the device).
    virtual HANDLE open(const char* path, bool overlapped) = 0;
    // True when the request completed; false otherwise, with ERROR_IO_PENDING while an
    // overlapped request is under way.
    virtual bool control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned, OVERLAPPED* overlapped) = 0;
    // The result of an overlapped request; `wait` blocks until it is done.
    virtual bool overlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, bool wait) = 0;
    virtual void close(HANDLE device) = 0;
};

// The process's device access: the system's, unless replaced.
DeviceIo& deviceIo();
// Puts `io` in place of the system's (null: the system's again); returns what was in
// place. Set it before any device is opened: a handle is closed by the DeviceIo that
// opened it (DeviceHandle keeps it).
DeviceIo* setDeviceIo(DeviceIo* io);
DeviceIo& systemDeviceIo();

// An open device and the DeviceIo that opened it; closes it once.
class DeviceHandle {
public:
    DeviceHandle() = default;
    DeviceHandle(DeviceIo& io, HANDLE handle) : io_(&io), handle_(handle) {}
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    DeviceHandle(DeviceHandle&& other) noexcept : io_(other.io_), handle_(other.release()) {}
    DeviceHandle& operator=(DeviceHandle&& other) noexcept {
        if (this != &other) {
            reset();
            io_ = other.io_;
            handle_ = other.release();
        }
        return *this;
    }
    ~DeviceHandle() { reset(); }

    HANDLE get() const { return handle_; }
    DeviceIo& io() const { return io_ ? *io_ : deviceIo(); }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset() {
        if (valid() && io_) io_->close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    DeviceIo* io_ = nullptr;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens `path` through the process's DeviceIo.
DeviceHandle openDevice(const char* path, bool overlapped);
