/*
 * Every device call goes through one replaceable DeviceIo, kept in a process-wide atomic pointer
 * where null means the system implementation that forwards to Win32. openDevice reads the pointer
 * once and stores that object in the DeviceHandle, so a later replacement does not change which
 * object closes the handle.
 */
#include "capture/device/win/DeviceIo.h"

#include <atomic>

namespace {

class SystemDeviceIo : public DeviceIo {
public:
    HANDLE open(const char* path, bool overlapped) override {
        // With no sharing and OPEN_EXISTING, the open fails when the device does not exist yet or
        // when another open handle refuses sharing.
        return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    bool control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override {
        return ::DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, returned, overlapped) != FALSE;
    }
    bool overlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, bool wait) override {
        return ::GetOverlappedResult(device, overlapped, transferred, wait ? TRUE : FALSE) != FALSE;
    }
    void close(HANDLE device) override { ::CloseHandle(device); }
};

SystemDeviceIo& systemIo() {
    // Allocated once and never freed, so it stays usable while other statics are destroyed.
    static SystemDeviceIo& io = *new SystemDeviceIo;
    return io;
}

std::atomic<DeviceIo*> g_io{nullptr};

}  // namespace

DeviceIo& systemDeviceIo() { return systemIo(); }

DeviceIo& deviceIo() {
    DeviceIo* io = g_io.load();
    return io ? *io : systemIo();
}

DeviceIo* setDeviceIo(DeviceIo* io) {
    DeviceIo* previous = g_io.exchange(io);
    return previous ? previous : &systemIo();
}

DeviceHandle openDevice(const char* path, bool overlapped) {
    DeviceIo& io = deviceIo();
    return DeviceHandle(io, io.open(path, overlapped));
}
