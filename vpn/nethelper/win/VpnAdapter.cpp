/*
 * Keeps one process-wide record of the virtual adapter and coordinates activation and stop across
 * threads under its mutex. activate takes a count and either returns at once, waits on the
 * condition variable, or becomes the single caller that runs runActivation with the lock released,
 * publishing the outcome by bumping rounds and notifying. stop gives back a count, and the last
 * user empties the firewall group and disables the adapter while arrivals wait. The driver tool
 * and the waits go through seams guarded by their own mutex.
 */
#include "vpn/nethelper/win/VpnAdapter.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "capture/flowshim/win/CaptureDriver.h"
#include "core/net/win/NetworkReads.h"
#include "core/sys/win/DriverTool.h"
#include "core/sys/win/ChildProcess.h"
#include "vpn/nethelper/VirtualAdapter.h"
#include "vpn/nethelper/win/WindowsFirewall.h"

namespace vpnadapter {

namespace {

constexpr int kAttempts = 3;
constexpr int kBindTries = 10;
constexpr DWORD kStepMs = 1000;

enum class Phase {
    Idle,
    Preparing,    // the first caller verifies and lists the adapter: later callers wait
    Attempting,   // its disable/enable attempts: later callers fail at once
    Stopping,     // the last user disables it: callers wait, then look again
};

struct Adapter {
    std::mutex lock;   // guards everything below
    std::condition_variable changed;
    int users = 0;
    int state = 0;
    Phase phase = Phase::Idle;
    // rounds lets a waiter in Preparing tell that the activation it saw has ended, whatever its
    // outcome.
    uint64_t rounds = 0;   // activations finished
    bool lastSucceeded = false;
    std::shared_ptr<WindowsFirewall> firewall;
};

Adapter& adapter() {
    // The record is never deleted, so it stays valid through static destruction.
    static Adapter& a = *new Adapter;
    return a;
}

std::mutex g_seamLock;   // guards the two seams
ToolRunner g_tool;
Pause g_pause;

bool runTool(int command, RcString& message) {
    ToolRunner tool;
    {
        std::lock_guard<std::mutex> g(g_seamLock);
        // The seam is copied under the lock and called after it is released, so a slow tool run
        // never holds g_seamLock.
        tool = g_tool;
    }
    if (tool) return tool(command, true, message);
    return runDriverTool("driver", command, true, message, winver::Rules::Service);
}

void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void printLine(const RcString& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

bool virtualAdapterListed() {
    std::vector<AdapterRow> adapters;
    if (!networkReads().interfaceTable(adapters)) return false;
    for (const AdapterRow& a : adapters) {
        InterfaceEntryRow entry;
        if (networkReads().interfaceEntry(a.index, entry) &&
            isVirtualAdapterAddress(entry.physical, entry.physicalLength))
            return true;
    }
    return false;
}

void setPhase(Phase phase, int state) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> g(a.lock);
    a.phase = phase;
    a.state = state;
}

// Up to ten binds to the loopback address, a second apart.
bool loopbackBinds(RcString& error) {
    for (int i = 0; i < kBindTries; ++i) {
        if (i > 0) pause(kStepMs);
        int socketError = 0;
        switch (networkReads().bindUdp(kLoopbackAddress, &socketError)) {
        case NetworkReads::BindResult::Bound:
            error = RcString();
            return true;
        // The socket text is kept while later tries go on; a Bound clears it, a Refused leaves it.
        case NetworkReads::BindResult::NoSocket:
            error.format("TCP/IP error %d calling socket()", socketError);
            break;
        case NetworkReads::BindResult::Refused:
            break;
        }
    }
    return false;
}

void openFirewallAndArp() {
    auto fw = std::make_shared<WindowsFirewall>();
    // The group is emptied before the firewall is published, so helpers only ever add to a group
    // already cleared here.
    if (!fw->removeGroup(kFirewallGroup)) print("VPN: firewall group CorvaneVPN was not emptied\n");
    {
        Adapter& a = adapter();
        std::lock_guard<std::mutex> g(a.lock);
        a.firewall = std::move(fw);
    }
    RcString command, output;
    if (command.format("arp.exe -s %s %s", kNatPeerText, kNatPeerMacText) < 0 ||
        !runAndCapture(command.c_str(), output))
        print("VPN: arp.exe could not be run\n");
}

// The first caller's work, steps 1 to 5; the outcome is published by the caller.
bool runActivation(RcString& error) {
    const RcString kind = chooseCaptureDriver();
    RcString message;
    if (!runTool(kToolVerify, message)) {
        error = kNotInstalled;
        return false;
    }
    // An adapter already listed is disabled before each enable; one not listed is only enabled on
    // the first attempt.
    bool resetDue = virtualAdapterListed();
    if (resetDue) print("resetting virtual adapter...\n");

    setPhase(Phase::Attempting, 2);
    bool everEnabled = false, active = false;
    for (int attempt = 0; attempt < kAttempts && !active; ++attempt) {
        if (resetDue) {
            if (runTool(kToolDisable, message)) printLine(message);
            else print("VPN: Erro desativando adaptador\r\n");
        }
        pause(kStepMs);
        if (runTool(kToolEnable, message)) {
            printLine(message);
            everEnabled = true;
        } else {
            std::printf("VPN: Erro ativando adaptador: %s\n", message.c_str());
            std::fflush(stdout);
            // Before any enable has succeeded, a failed one skips the binds and the next attempt
            // resets first; after one has, a failed enable still goes on to the binds. Example:
            // the first attempt's enable fails, the second disables, waits a second, enables and
            // binds, and active ends the loop.
            if (!everEnabled) {
                error = kNotActivated;
                resetDue = true;
                continue;
            }
        }
        active = loopbackBinds(error);
        if (!active) {
            // Any socket text from loopbackBinds is replaced by kNoLoopback.
            error = kNoLoopback;
            resetDue = true;
        }
    }
    // Firewall and ARP failures are only printed; the activation still succeeds.
    if (active && kindUsesFirewall(kind.c_str())) openFirewallAndArp();
    return active;
}

}  // namespace

bool activate(RcString& errorText) {
    Adapter& a = adapter();
    std::unique_lock<std::mutex> l(a.lock);
    ++a.users;
    for (;;) {
        if (a.phase == Phase::Idle) {
            // With users == 1 the caller is alone even if state is 1, which a stop that could not
            // disable leaves behind, so it activates again.
            if (a.state == 1 && a.users > 1) return true;
            break;   // this caller activates
        }
        if (a.phase == Phase::Attempting) {
            --a.users;
            errorText = kNotActivated;
            return false;
        }
        if (a.phase == Phase::Preparing) {
            const uint64_t round = a.rounds;
            // The waiter keeps its count while waiting and gives it back only if the activation
            // failed.
            a.changed.wait(l, [&] { return a.rounds != round; });
            if (a.lastSucceeded) return true;
            --a.users;
            errorText = kNotActivated;
            return false;
        }
        // After a stop ends the checks run again, since the stop may or may not have disabled the
        // adapter.
        a.changed.wait(l, [&] { return a.phase != Phase::Stopping; });
    }
    a.phase = Phase::Preparing;
    // Preparing is already set, so arrivals during the slow tool runs wait instead of starting a
    // second activation.
    l.unlock();

    RcString error;
    const bool ok = runActivation(error);

    l.lock();
    a.state = ok ? 1 : 0;
    a.phase = Phase::Idle;
    a.lastSucceeded = ok;
    // rounds changes on failure too, which is what wakes Preparing waiters.
    ++a.rounds;
    if (!ok) {
        --a.users;
        errorText = error;
    }
    a.changed.notify_all();
    return ok;
}

void stop() {
    Adapter& a = adapter();
    std::unique_lock<std::mutex> l(a.lock);
    // Callers that are still waiting hold counts: only the last user acts.
    if (a.users == 0 || --a.users != 0) return;
    a.phase = Phase::Stopping;
    // Taking the firewall out under the lock makes firewall() return null from here on.
    std::shared_ptr<WindowsFirewall> fw = std::move(a.firewall);
    l.unlock();

    if (fw) {
        // A helper still adding a rule holds the firewall: the group is emptied again
        // when it lets go.
        if (!fw->emptyGroupUntilClosed(kFirewallGroup)) print("VPN: firewall group CorvaneVPN was not emptied\n");
        fw.reset();   // closed here, or by the last helper still holding it
    }
    RcString message;
    const bool disabled = runTool(kToolDisable, message);
    if (disabled) {
        printLine(message);
    } else {
        std::printf("Error stopping VPN adapter: %s\n", message.c_str());
        std::fflush(stdout);
    }

    l.lock();
    // A failed disable leaves state as it was (see activate for a lone caller finding state 1).
    if (disabled) a.state = 0;
    a.phase = Phase::Idle;
    a.changed.notify_all();
}

std::shared_ptr<WindowsFirewall> firewall() {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> g(a.lock);
    return a.firewall;
}

void pause(DWORD milliseconds) {
    Pause p;
    {
        std::lock_guard<std::mutex> g(g_seamLock);
        p = g_pause;
    }
    if (p) p(milliseconds);
    else ::Sleep(milliseconds);
}

Status status() {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> g(a.lock);
    return {a.users, a.state};
}

void setToolRunnerForTests(ToolRunner runner) {
    std::lock_guard<std::mutex> g(g_seamLock);
    g_tool = std::move(runner);
}

void setPauseForTests(Pause p) {
    std::lock_guard<std::mutex> g(g_seamLock);
    g_pause = std::move(p);
}

void resetForTests() {
    Adapter& a = adapter();
    std::shared_ptr<WindowsFirewall> fw;
    {
        std::lock_guard<std::mutex> g(a.lock);
        a.users = 0;
        a.state = 0;
        a.phase = Phase::Idle;
        // fw drops only at the end, after a.lock is released, so the firewall is not closed while
        // holding the lock.
        fw = std::move(a.firewall);
    }
}

}  // namespace vpnadapter
