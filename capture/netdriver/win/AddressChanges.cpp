#include "capture/netdriver/win/AddressChanges.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <mutex>

#include "core/sys/win/Handles.h"

namespace {

class SystemNotifier : public AddressChangeNotifier {
public:
    SystemNotifier() : event_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~SystemNotifier() override {
        // The notification writes into overlapped_ until it is cancelled and done.
        if (armed_ && ::CancelIPChangeNotify(&overlapped_)) ::WaitForSingleObject(event_.get(), 1000);
    }

    Result wait(HANDLE stop, DWORD ms, DWORD* error) override {
        if (!event_) {
            *error = ERROR_INVALID_HANDLE;
            return kFailed;
        }
        if (!armed_) {
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = event_.get();
            HANDLE unused = nullptr;
            const DWORD rc = ::NotifyAddrChange(&unused, &overlapped_);
            if (rc != ERROR_IO_PENDING && rc != NO_ERROR) {
                *error = rc;
                return kFailed;
            }
            armed_ = true;
        }
        const HANDLE handles[2] = {stop, event_.get()};
        switch (::WaitForMultipleObjects(2, handles, FALSE, ms)) {
            case WAIT_OBJECT_0: return kStopped;
            case WAIT_OBJECT_0 + 1: armed_ = false; return kChanged;
            case WAIT_TIMEOUT: return kTimedOut;
            default: *error = ::GetLastError(); return kFailed;
        }
    }

private:
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool armed_ = false;
};

std::mutex g_makerLock;   // guards g_maker
AddressChangeNotifierMaker g_maker;

}  // namespace

std::unique_ptr<AddressChangeNotifier> makeAddressChangeNotifier() {
    AddressChangeNotifierMaker maker;
    {
        std::lock_guard<std::mutex> hold(g_makerLock);
        maker = g_maker;
    }
    if (maker) return maker();
    return std::make_unique<SystemNotifier>();
}

AddressChangeNotifierMaker setAddressChangeNotifierMaker(AddressChangeNotifierMaker maker) {
    std::lock_guard<std::mutex> hold(g_makerLock);
    std::swap(g_maker, maker);
    return maker;
}
