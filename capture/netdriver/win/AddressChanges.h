// AddressChanges: how the divert driver's watcher learns that the host's addresses
// changed. A notifier arms the system's address-change notification and waits for it in
// bounded waits; the system's implementation is NotifyAddrChange with an event. The
// process makes its notifiers through a maker that tests (and simulated runs) replace:
// Wine never signals the notification.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

class AddressChangeNotifier {
public:
    enum Result {
        kChanged,   // the addresses changed (the notification is armed again at the next wait)
        kTimedOut,
        kStopped,   // `stop` was signalled
        kFailed,    // the notification could not be armed: *error holds why
    };
    virtual ~AddressChangeNotifier() = default;
    // Arms the notification unless it is armed, then waits up to `ms` for it or `stop`.
    virtual Result wait(HANDLE stop, DWORD ms, DWORD* error) = 0;
};

using AddressChangeNotifierMaker = std::function<std::unique_ptr<AddressChangeNotifier>()>;

// A notifier of the process's kind: the system's, unless a maker is in place.
std::unique_ptr<AddressChangeNotifier> makeAddressChangeNotifier();
// Puts a maker in place (empty: the system's again); returns the one that was.
AddressChangeNotifierMaker setAddressChangeNotifierMaker(AddressChangeNotifierMaker maker);
