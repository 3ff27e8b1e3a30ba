#include "standins/simdevices/win/FakeAddressChanges.h"

namespace {

class FakeNotifier : public AddressChangeNotifier {
public:
    explicit FakeNotifier(std::shared_ptr<FakeAddressChanges::Shared> shared) : shared_(std::move(shared)) {}

    Result wait(HANDLE stop, DWORD, DWORD* error) override {
        ++shared_->started;
        const DWORD failure = shared_->armingError.exchange(0);
        if (failure != 0) {
            *error = failure;
            ++shared_->ended;
            return kFailed;
        }
        Result result = kTimedOut;
        const HANDLE handles[3] = {stop, shared_->changes.get(), shared_->passes.get()};
        const DWORD r = ::WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            // A watcher slow to see its stop goes on once the test releases it.
            ::WaitForSingleObject(shared_->released.get(), INFINITE);
            result = kStopped;
        } else if (r == WAIT_OBJECT_0 + 1) {
            result = kChanged;
        } else if (r != WAIT_OBJECT_0 + 2) {
            *error = ::GetLastError();
            result = kFailed;
        }
        ++shared_->ended;
        return result;
    }

private:
    std::shared_ptr<FakeAddressChanges::Shared> shared_;
};

}  // namespace

FakeAddressChanges::FakeAddressChanges() {
    std::shared_ptr<Shared> shared = shared_;
    previous_ = setAddressChangeNotifierMaker([shared] { return std::make_unique<FakeNotifier>(shared); });
}

FakeAddressChanges::~FakeAddressChanges() {
    ::SetEvent(shared_->released.get());
    setAddressChangeNotifierMaker(previous_);
}

void FakeAddressChanges::notify() { ::ReleaseSemaphore(shared_->changes.get(), 1, nullptr); }

void FakeAddressChanges::pass(int waits) {
    if (waits > 0) ::ReleaseSemaphore(shared_->passes.get(), waits, nullptr);
}

void FakeAddressChanges::failArming(DWORD error) { shared_->armingError = error; }

void FakeAddressChanges::holdStops(bool hold) {
    if (hold) ::ResetEvent(shared_->released.get());
    else ::SetEvent(shared_->released.get());
}

bool FakeAddressChanges::waitForEnded(int count, DWORD ms) const {
    const DWORD start = ::GetTickCount();
    while (shared_->ended.load() < count) {
        if (::GetTickCount() - start > ms) return false;
        ::Sleep(2);
    }
    return true;
}
