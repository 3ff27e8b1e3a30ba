// Bounded waits for the test programs of both builds.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Checks `condition` every `stepMs` until it holds or `timeoutMs` has passed; whether it
// held (it is checked once more at the end).
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs, int stepMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

}  // namespace testsupport
