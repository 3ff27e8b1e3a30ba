#include "standins/simdevices/win/SimulatedDevices.h"

namespace {

// The overlapped states of a simulated request: pending, or done with a Win32 error
// marked so that it cannot be taken for success.
constexpr ULONG_PTR kPending = 0x103;   // STATUS_PENDING
constexpr ULONG_PTR kErrorMark = 0xE0000000u;

}  // namespace

SimulatedDevices::~SimulatedDevices() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& o : opens_) ::CloseHandle(o.first);
}

void SimulatedDevices::attach(const std::string& path, std::shared_ptr<SimulatedDevice> device, bool present) {
    std::lock_guard<std::mutex> g(lock_);
    Path& p = paths_[path];
    p.device = std::move(device);
    p.present = present;
}

void SimulatedDevices::setPresent(const std::string& path, bool present) {
    std::lock_guard<std::mutex> g(lock_);
    paths_[path].present = present;
}

void SimulatedDevices::failOpens(const std::string& path, int count, DWORD error) {
    std::lock_guard<std::mutex> g(lock_);
    paths_[path].failedOpens = count;
    paths_[path].openError = error;
}

int SimulatedDevices::opens(const std::string& path) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = paths_.find(path);
    return it == paths_.end() ? 0 : it->second.opens;
}

int SimulatedDevices::openHandles(const std::string& path) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = paths_.find(path);
    return it == paths_.end() ? 0 : it->second.handles;
}

HANDLE SimulatedDevices::open(const char* path, bool) {
    std::shared_ptr<SimulatedDevice> device;
    HANDLE token = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = paths_.find(path ? path : "");
        if (it != paths_.end() && it->second.failedOpens > 0) {
            --it->second.failedOpens;
            ::SetLastError(it->second.openError);
            return INVALID_HANDLE_VALUE;
        }
        if (it == paths_.end() || !it->second.present || !it->second.device) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        token = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!token) return INVALID_HANDLE_VALUE;
        ++it->second.opens;
        ++it->second.handles;
        device = it->second.device;
        opens_[token] = Open{it->first, device};
    }
    device->opened(token);
    ::SetLastError(0);
    return token;
}

std::shared_ptr<SimulatedDevice> SimulatedDevices::deviceOf(HANDLE handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = opens_.find(handle);
    return it == opens_.end() ? nullptr : it->second.device;
}

bool SimulatedDevices::control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned, OVERLAPPED* overlapped) {
    std::shared_ptr<SimulatedDevice> d = deviceOf(device);
    if (!d) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (returned) *returned = 0;
    return d->control(device, code, in, inSize, out, outSize, returned, overlapped);
}

bool SimulatedDevices::overlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, bool wait) {
    // The request's own state answers, whatever became of the handle since: a request
    // under way when its handle closes is ended by its device, and its memory stays the
    // caller's until then (as with the system's devices).
    (void)device;
    if (!overlapped) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    while (reinterpret_cast<volatile ULONG_PTR&>(overlapped->Internal) == kPending) {
        if (!wait) {
            ::SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        if (::WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0) return false;
    }
    const ULONG_PTR state = overlapped->Internal;
    if (transferred) *transferred = DWORD(overlapped->InternalHigh);
    if (state != 0) {
        ::SetLastError(DWORD(state & ~kErrorMark));
        return false;
    }
    return true;
}

void SimulatedDevices::close(HANDLE device) {
    std::shared_ptr<SimulatedDevice> d;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = opens_.find(device);
        if (it == opens_.end()) return;
        d = it->second.device;
        --paths_[it->second.path].handles;
        opens_.erase(it);
    }
    d->closed(device);
    ::CloseHandle(device);
}

void SimulatedDevices::markPending(OVERLAPPED* overlapped) {
    overlapped->InternalHigh = 0;
    reinterpret_cast<volatile ULONG_PTR&>(overlapped->Internal) = kPending;
}

void SimulatedDevices::complete(OVERLAPPED* overlapped, DWORD bytes, DWORD error) {
    overlapped->InternalHigh = bytes;
    reinterpret_cast<volatile ULONG_PTR&>(overlapped->Internal) = error == 0 ? 0 : (kErrorMark | error);
    if (overlapped->hEvent) ::SetEvent(overlapped->hEvent);
}
