/*
 * Opens and drives the packet-divert device on Windows. divertOpen checks the parameters and
 * compiles the filter before any device work. It then opens the device, installing the driver
 * service when the device is missing. Next it sends the layer, flags, priority and filter object
 * as requests, and closes the device if any request fails. Every request is one overlapped device
 * call waited on the calling thread's event, and failures report through SetLastError.
 */
#include "capture/divert/win/Divert.h"

#include <cstdlib>
#include <vector>

#include "capture/device/DriverFiles.h"
#include "capture/device/win/DeviceIo.h"
#include "capture/device/win/DriverService.h"
#include "capture/device/win/ThreadEvents.h"
#include "capture/divert/DivertFilter.h"

using namespace divert;

namespace {

ThreadEventSlot& requestEvents() {
    // Created on first use and never deleted, so no destructor of it runs at exit.
    static ThreadEventSlot& slot = *new ThreadEventSlot;
    return slot;
}

bool failWith(DWORD error) {
    ::SetLastError(error);
    return false;
}

// One request with its 12-byte header and an optional buffer (the packet, or the filter
// object), waited for on the calling thread's event. The bytes the driver returned.
bool request(HANDLE handle, uint32_t code, uint64_t argument, void* buffer, DWORD size, DWORD* returned) {
    uint8_t header[kRequestBytes];
    encodeDivertRequest(argument, header);
    OVERLAPPED overlapped{};
    overlapped.hEvent = requestEvents().event();
    if (!overlapped.hEvent) return false;
    DeviceIo& io = deviceIo();
    DWORD bytes = 0;
    if (!io.control(handle, code, header, sizeof header, buffer, size, &bytes, &overlapped)) {
        // Any error other than pending returns with GetLastError as the device call left it.
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        // Waited for whatever happens to the handle meanwhile: the request's memory is ours
        // until the driver has answered it.
        if (!io.overlappedResult(handle, &overlapped, &bytes, true)) return false;
    }
    if (returned) *returned = bytes;
    return true;
}

HANDLE openDevice() {
    DeviceIo& io = deviceIo();
    HANDLE device = io.open(kDevicePath, true);
    if (device != INVALID_HANDLE_VALUE) return device;
    const DWORD error = ::GetLastError();
    // Only a missing device leads to installing the driver; any other open error goes back
    // unchanged.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return INVALID_HANDLE_VALUE;
    std::string file;
    if (!divertDriverFile(file)) return INVALID_HANDLE_VALUE;
    ServiceManagerIo& services = serviceManagerIo();
    ServiceHandle service = installDriverService(services, kServiceName, file.c_str(), 3);
    if (!service) {
        if (::GetLastError() == 0) ::SetLastError(ERROR_OPEN_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    device = io.open(kDevicePath, true);
    // Saved before DeleteService can overwrite it and restored after, so the caller sees why the
    // open failed.
    const DWORD openError = ::GetLastError();
    // The driver stays loaded while its device is open; the service goes after.
    if (!services.deleteService(service.get())) printSystemError("Error DeleteService", ::GetLastError());
    service.reset();
    ::SetLastError(openError);
    return device;
}

}  // namespace

bool divertDriverFile(std::string& path) {
    // The driver file is chosen by whether Windows itself is 32-bit, judged from both environment
    // variables.
    const bool x86 = isThirtyTwoBitWindows(std::getenv("PROCESSOR_ARCHITEW6432"), std::getenv("PROCESSOR_ARCHITECTURE"));
    if (!driverFilePath(driverProgramFolder(), x86 ? "\\WinDivert32.sys" : "\\WinDivert64.sys", path))
        return failWith(ERROR_BAD_PATHNAME);
    return true;
}

int divertThreadEvents() { return requestEvents().alive(); }

HANDLE divertOpen(const char* filter, int layer, int priority, uint64_t flags) {
    std::vector<uint8_t> object;
    if (!divertParametersValid(layer, priority, flags) || !compileDivertFilter(filter, layer, object)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE device = openDevice();
    if (device == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    // Layer 0, flags 0 and priority 0 send no request. The requests go in this order, with the
    // filter object last as the buffer. Priority travels biased: -1000 becomes 31768, 1000 becomes
    // 33768.
    const bool ok = (layer == kLayerNetwork || request(device, kIoctlSetLayer, divertNumberArgument(layer), nullptr, 0, nullptr)) &&
                    (flags == 0 || request(device, kIoctlSetFlags, flags, nullptr, 0, nullptr)) &&
                    (priority == 0 ||
                     request(device, kIoctlSetPriority, divertNumberArgument(priority + kPriorityBias), nullptr, 0, nullptr)) &&
                    request(device, kIoctlStartFilter, 0, object.data(), DWORD(object.size()), nullptr);
    if (!ok) {
        const DWORD error = ::GetLastError();
        // The error is saved first so closing the device cannot replace it.
        deviceIo().close(device);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return device;
}

bool divertReceive(HANDLE handle, void* buffer, unsigned size, DivertAddress* address, unsigned* length) {
    if (!buffer || size == 0 || !address) return failWith(ERROR_INVALID_PARAMETER);
    DWORD bytes = 0;
    if (!request(handle, kIoctlReceive, reinterpret_cast<uintptr_t>(address), buffer, size, &bytes)) return false;
    // Never reports more than the buffer size, even when the driver returns a larger count.
    if (length) *length = bytes > size ? size : bytes;
    return true;
}

bool divertSend(HANDLE handle, const void* packet, unsigned length, const DivertAddress* address, unsigned* sent) {
    if (!packet || length == 0 || !address) return failWith(ERROR_INVALID_PARAMETER);
    DWORD bytes = 0;
    // The packet travels as the request's buffer; the driver only reads it.
    if (!request(handle, kIoctlSend, reinterpret_cast<uintptr_t>(address), const_cast<void*>(packet), length, &bytes))
        return false;
    if (sent) *sent = bytes;
    return true;
}

bool divertClose(HANDLE handle) {
    // Both null and INVALID_HANDLE_VALUE are refused before any close.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return failWith(ERROR_INVALID_HANDLE);
    deviceIo().close(handle);
    return true;
}
