/*
 * Gives each calling thread its own unsignaled auto-reset event, created on its first request and
 * kept in a fiber-local slot. The slot's callback closes the event and lowers the owner's count
 * when the thread ends. When no slot could be allocated, every request gives null.
 */
#include "capture/device/win/ThreadEvents.h"

#include <new>

namespace {

// What a thread's slot holds: its event and the count it is part of.
struct ThreadEvent {
    HANDLE event;
    std::atomic<int>* alive;
};

void WINAPI closeThreadEvent(void* value) {
    auto* held = static_cast<ThreadEvent*>(value);
    if (!held) return;
    ::CloseHandle(held->event);
    --*held->alive;
    delete held;
}

}  // namespace

ThreadEventSlot::ThreadEventSlot() : slot_(::FlsAlloc(&closeThreadEvent)) {}

HANDLE ThreadEventSlot::event() {
    if (slot_ == FLS_OUT_OF_INDEXES) return nullptr;
    if (auto* held = static_cast<ThreadEvent*>(::FlsGetValue(slot_))) return held->event;
    HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event) return nullptr;
    // The entry points back at alive_, so this object must outlive every thread that holds an
    // event. The count rises only once the slot holds the entry.
    auto* held = new (std::nothrow) ThreadEvent{event, &alive_};
    if (!held || !::FlsSetValue(slot_, held)) {
        ::CloseHandle(event);
        delete held;
        return nullptr;
    }
    ++alive_;
    return event;
}
