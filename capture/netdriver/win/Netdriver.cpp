#include "capture/netdriver/win/Netdriver.h"

#include <cstring>
#include <mutex>
#include <new>

#include "capture/netdriver/win/NetdriverDivert.h"
#include "capture/netdriver/win/NetdriverWfp.h"
#include "core/sys/win/Handles.h"

namespace {

// The shared driver and its users, under the driver lock.
struct SharedDriver {
    CriticalSection lock;
    Netdriver* driver = nullptr;
    int users = 0;
};

SharedDriver& shared() {
    static SharedDriver& s = *new SharedDriver;
    return s;
}

// Made by a static initialiser, before any thread of ours.
[[maybe_unused]] SharedDriver& g_sharedAtStart = shared();

// Its tables are made whole with it: memory that cannot be had means no driver.
Netdriver* makeNetdriverDivert() {
    try {
        return new NetdriverDivert();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

Netdriver* acquireNetdriver(NetdriverInstance* instance, const char* kind) {
    SharedDriver& s = shared();
    std::lock_guard<CriticalSection> hold(s.lock);
    *instance = 0;
    if (!s.driver) {
        if (kind && std::strcmp(kind, "netdriver_wfp") == 0)
            s.driver = new (std::nothrow) NetdriverWfp();
        else
            s.driver = makeNetdriverDivert();
        if (!s.driver) return nullptr;
    }
    *instance = s.driver->openInstance();
    if (*instance == 0) {
        if (s.users == 0) {
            delete s.driver;
            s.driver = nullptr;
        }
        return nullptr;
    }
    ++s.users;
    return s.driver;
}

void Netdriver::release(NetdriverInstance instance) {
    SharedDriver& s = shared();
    std::lock_guard<CriticalSection> hold(s.lock);
    closeInstance(instance);
    if (--s.users <= 0) {
        s.users = 0;
        if (s.driver == this) s.driver = nullptr;
        delete this;
    }
}

int netdriverUsers() {
    SharedDriver& s = shared();
    std::lock_guard<CriticalSection> hold(s.lock);
    return s.users;
}
