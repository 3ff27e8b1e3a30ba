// Running test bodies on several threads at once (both builds).
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

// Runs body(0) ... body(count - 1) on `count` threads released at the same moment;
// returns when all of them have ended.
template <typename Body>
void runTogether(int count, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&go, &body, t] {
            while (!go) std::this_thread::yield();
            body(t);
        });
    }
    go = true;
    for (auto& th : threads) th.join();
}

}  // namespace testsupport
