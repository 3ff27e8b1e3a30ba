// Timer: a window timer of a form that calls its handler on the form's thread. A tick that
// arrives while the handler still runs (a message box or a menu inside the handler runs
// a message loop, in which the next ticks are delivered) is dropped.
#pragma once

#include <windows.h>

#include <functional>

namespace ui {

class Form;

class Timer {
public:
    Timer(Form& owner, UINT_PTR id, UINT intervalMs, std::function<void()> onTick);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Starts or stops the window timer. False when the system refused to start it.
    bool setEnabled(bool on);
    bool enabled() const { return enabled_; }
    UINT interval() const { return interval_; }
    // True while the handler runs.
    bool inHandler() const { return inHandler_; }

    // One tick, as the window's WM_TIMER delivers it.
    void tick();
    // Ticks dropped because the handler was still running (for tests and diagnostics).
    int droppedTicks() const { return dropped_; }

private:
    Form& owner_;
    UINT_PTR id_;
    UINT interval_;
    std::function<void()> onTick_;
    bool enabled_ = false;
    bool inHandler_ = false;
    int dropped_ = 0;
};

}  // namespace ui
