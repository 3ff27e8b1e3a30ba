// Login attempts from one client address take turns: an attempt waits until the attempt
// of the same address before it is done, and a refused one keeps its turn through its
// pause. So parallel connections from one address make one failed guess per pause, while
// other addresses and every other command never wait here. The control protocol's logins
// and the VPN server's share the turns and the pause; the HTTP administration handler's
// checks only try for the turn and never wait in line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

class LoginTurns {
public:
    // The turn of one address while it is held; release() or the destructor gives it up.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : owner_(other.owner_), address_(other.address_) { other.owner_ = nullptr; }
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }
        void release();
        bool held() const { return owner_ != nullptr; }

    private:
        friend class LoginTurns;
        Turn(LoginTurns* owner, uint32_t address) : owner_(owner), address_(address) {}
        LoginTurns* owner_ = nullptr;
        uint32_t address_ = 0;
    };

    // Waits for the address's turn and holds it.
    Turn take(uint32_t address);
    // The address's turn only when no attempt holds or awaits it; else none (not held),
    // at once. For attempts that must never queue, nor keep a waiting one behind them
    // longer than their own check and pause.
    Turn tryTake(uint32_t address);
    // Addresses with a turn held or awaited (tests).
    size_t busyAddresses();
    // Attempts of the address that hold or await its turn (tests).
    int attemptsOf(uint32_t address);

private:
    struct Entry {
        bool held = false;
        int users = 0;   // the holder and the waiters
    };
    void give(uint32_t address);

    std::mutex lock_;                 // entries_
    std::condition_variable freed_;
    std::map<uint32_t, Entry> entries_;   // only addresses in use: an idle one leaves
};

// The process's turns, used by the management service's logins, the VPN server's and the
// HTTP administration handler's checks.
LoginTurns& loginTurns();

// The pause a refused login waits through, holding its address's turn, before it is
// answered (1 s; tests shorten it).
unsigned failedLoginPauseMs();
void setFailedLoginPauseMsForTests(unsigned milliseconds);
