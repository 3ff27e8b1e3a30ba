#include "management/server/LoginTurns.h"

#include <atomic>

namespace {
std::atomic<unsigned> g_failedLoginPauseMs{1000};
}  // namespace

LoginTurns::Turn& LoginTurns::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        address_ = other.address_;
        other.owner_ = nullptr;
    }
    return *this;
}

void LoginTurns::Turn::release() {
    if (LoginTurns* owner = owner_) {
        owner_ = nullptr;
        owner->give(address_);
    }
}

LoginTurns::Turn LoginTurns::take(uint32_t address) {
    std::unique_lock<std::mutex> hold(lock_);
    Entry& entry = entries_[address];   // a map entry stays where it is while others come and go
    ++entry.users;
    freed_.wait(hold, [&entry] { return !entry.held; });
    entry.held = true;
    return Turn(this, address);
}

LoginTurns::Turn LoginTurns::tryTake(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!entries_.emplace(address, Entry{true, 1}).second) return Turn();
    return Turn(this, address);
}

void LoginTurns::give(uint32_t address) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = entries_.find(address);
        if (it == entries_.end()) return;
        it->second.held = false;
        if (--it->second.users == 0) entries_.erase(it);
    }
    freed_.notify_all();
}

size_t LoginTurns::busyAddresses() {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

int LoginTurns::attemptsOf(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second.users;
}

LoginTurns& loginTurns() {
    static LoginTurns* turns = new LoginTurns;   // lives as long as the process
    return *turns;
}

unsigned failedLoginPauseMs() { return g_failedLoginPauseMs.load(); }

void setFailedLoginPauseMsForTests(unsigned milliseconds) { g_failedLoginPauseMs = milliseconds; }
