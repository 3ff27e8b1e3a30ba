// FakeAddressChanges: address-change notifications that a test gives, and the passing of
// the watcher's bounded waits that it allows. Made, its notifiers are what the process
// makes (makeAddressChangeNotifier); destroyed, the maker that was in place is back. A
// notifier's wait ends only when the test says: notify() ends one as a change, pass(n)
// lets n waits time out (as if their two seconds went by), failArming() makes the next
// wait fail; `stop` ends a wait at once unless held with holdStops().
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "capture/netdriver/win/AddressChanges.h"
#include "core/sys/win/Handles.h"

class FakeAddressChanges {
public:
    FakeAddressChanges();
    ~FakeAddressChanges();
    FakeAddressChanges(const FakeAddressChanges&) = delete;
    FakeAddressChanges& operator=(const FakeAddressChanges&) = delete;

    void notify();
    void pass(int waits);
    void failArming(DWORD error);
    // While held, a wait ignores its stop event (a watcher slow to see it); release lets
    // the held waits end as stopped.
    void holdStops(bool hold);

    int waitsEnded() const { return shared_->ended.load(); }
    int waitsStarted() const { return shared_->started.load(); }
    // Waits up to `ms` until `count` waits have ended.
    bool waitForEnded(int count, DWORD ms) const;

    struct Shared {
        UniqueHandle changes{::CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr)};
        UniqueHandle passes{::CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr)};
        UniqueHandle released{::CreateEventA(nullptr, TRUE, TRUE, nullptr)};   // reset while stops are held
        std::atomic<DWORD> armingError{0};
        std::atomic<int> started{0};
        std::atomic<int> ended{0};
    };

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    AddressChangeNotifierMaker previous_;
};
