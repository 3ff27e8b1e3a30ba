#include "ui/widgets/win/Timer.h"

#include "ui/widgets/win/Form.h"

namespace ui {

Timer::Timer(Form& owner, UINT_PTR id, UINT intervalMs, std::function<void()> onTick)
    : owner_(owner), id_(id), interval_(intervalMs), onTick_(std::move(onTick)) {
    owner_.timers_[id_] = this;
}

Timer::~Timer() {
    setEnabled(false);
    owner_.timers_.erase(id_);
}

bool Timer::setEnabled(bool on) {
    if (on == enabled_) return true;
    if (on) {
        if (!owner_.handle() || !::SetTimer(owner_.handle(), id_, interval_, nullptr)) return false;
    } else if (owner_.handle()) {
        ::KillTimer(owner_.handle(), id_);
    }
    enabled_ = on;
    return true;
}

void Timer::tick() {
    if (!enabled_) return;
    if (inHandler_) {
        ++dropped_;
        return;
    }
    inHandler_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inHandler_};
    if (onTick_) onTick_();
}

}  // namespace ui
