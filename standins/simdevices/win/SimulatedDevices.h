// SimulatedDevices: a DeviceIo whose devices live in this process. A device path is
// attached to a SimulatedDevice and may be present or absent (absent, and any path never
// attached, opens with error 2 as on a system without the driver). Handles are real
// kernel handles of our own (events used as tokens), so that they never collide with
// other handles; control codes go to the device of the handle. A device can leave an
// overlapped request pending and complete it later (complete()).
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "capture/device/win/DeviceIo.h"

class SimulatedDevice {
public:
    virtual ~SimulatedDevice() = default;
    // One control code, with DeviceIo::control's contract. To leave an overlapped request
    // pending: SimulatedDevices::markPending, then false with ERROR_IO_PENDING.
    virtual bool control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned, OVERLAPPED* overlapped) = 0;
    virtual void opened(HANDLE) {}
    // The handle was closed: whatever the handle held ends.
    virtual void closed(HANDLE) {}
};

class SimulatedDevices : public DeviceIo {
public:
    ~SimulatedDevices() override;

    void attach(const std::string& path, std::shared_ptr<SimulatedDevice> device, bool present = true);
    void setPresent(const std::string& path, bool present);
    // The next `count` opens of the path fail with `error`, present or not.
    void failOpens(const std::string& path, int count, DWORD error);
    int opens(const std::string& path) const;        // successful opens so far
    int openHandles(const std::string& path) const;  // open now

    HANDLE open(const char* path, bool overlapped) override;
    bool control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override;
    bool overlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, bool wait) override;
    void close(HANDLE device) override;

    // A request left pending (before the device answers ERROR_IO_PENDING), and its end:
    // `error` 0 for success with `bytes` transferred.
    static void markPending(OVERLAPPED* overlapped);
    static void complete(OVERLAPPED* overlapped, DWORD bytes, DWORD error);

private:
    struct Path {
        std::shared_ptr<SimulatedDevice> device;
        bool present = true;
        int failedOpens = 0;
        DWORD openError = ERROR_FILE_NOT_FOUND;
        int opens = 0;
        int handles = 0;
    };
    struct Open {
        std::string path;
        std::shared_ptr<SimulatedDevice> device;
    };
    std::shared_ptr<SimulatedDevice> deviceOf(HANDLE handle);

    mutable std::mutex lock_;   // guards paths_ and opens_
    std::map<std::string, Path> paths_;
    std::map<HANDLE, Open> opens_;
};

// Puts a DeviceIo in place for a scope and the previous one back after it.
class ScopedDeviceIo {
public:
    explicit ScopedDeviceIo(DeviceIo& io) : previous_(setDeviceIo(&io)) {}
    ~ScopedDeviceIo() { setDeviceIo(previous_); }
    ScopedDeviceIo(const ScopedDeviceIo&) = delete;
    ScopedDeviceIo& operator=(const ScopedDeviceIo&) = delete;

private:
    DeviceIo* previous_;
};
