#include "capture/netdriver/TableAllocation.h"

#include <atomic>
#include <mutex>
#include <new>

namespace netdriver {

namespace {

std::atomic<bool> g_armed{false};   // a test asked for failures (the common path reads only this)
std::mutex g_lock;                  // guards the two counts
int g_succeed = 0;
int g_fail = 0;

}  // namespace

void failTableAllocationsForTests(int succeed, int fail) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_succeed = succeed > 0 ? succeed : 0;
    g_fail = fail > 0 ? fail : 0;
    g_armed = g_fail > 0;
}

void checkTableAllocation() {
    if (!g_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_succeed > 0) {
        --g_succeed;
        return;
    }
    if (g_fail == 0) return;
    if (--g_fail == 0) g_armed = false;
    throw std::bad_alloc();
}

}  // namespace netdriver
