#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vpn/tunnel/SendQueue.h"

using namespace tunnel;

namespace {

class TestWaiter : public ProducerWaiter {
public:
    void signal() override {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    void wait() override {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return set_; });
        set_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

FramePtr frameOf(int length) {
    FramePtr f = newFrame();
    f->setHeader(kChannelStreamData, length);
    return f;
}

template <class Pred>
bool eventually(Pred p) {
    for (int i = 0; i < 500; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p();
}

}  // namespace

TEST(SendQueue, HeadFlagAndByteCount) {
    SendQueue q;
    EXPECT_TRUE(q.send(frameOf(100), nullptr));
    EXPECT_FALSE(q.send(frameOf(50), nullptr));
    EXPECT_EQ(q.queuedBytes(), 150);
    EXPECT_EQ(q.take()->length(), 100);
    EXPECT_EQ(q.queuedBytes(), 50);
    EXPECT_EQ(q.take()->length(), 50);
    EXPECT_EQ(q.take(), nullptr);
}

// Producers block above 32000 queued bytes and go on below 8000, in arrival order; a
// producer that comes while others wait queues behind them.
TEST(SendQueue, ProducersBlockAboveHighMarkAndResumeBelowLowMarkInOrder) {
    SendQueue q;
    for (int i = 0; i < 21; ++i) q.send(frameOf(1600), nullptr);  // 33600 bytes
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> producers;
    std::vector<TestWaiter> waiters(4);
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            q.send(frameOf(1000 + p), &waiters[p]);
            std::lock_guard<std::mutex> g(orderLock);
            order.push_back(p);
        });
        ASSERT_TRUE(eventually([&] { return q.blockedCount() == p + 1; }));
    }
    // Down to 8000 bytes: still blocked (below, not at, the low mark releases).
    for (int i = 0; i < 16; ++i) q.take();
    EXPECT_EQ(q.queuedBytes(), 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(q.blockedCount(), 4);
    q.take();  // 6400: all four go on (estimate stays below 32000)
    for (auto& t : producers) t.join();
    EXPECT_EQ(order.size(), 4u);
    // Their frames follow the queued ones in arrival order.
    for (int i = 0; i < 4; ++i) q.take();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(q.take()->length(), 1000 + p);
}

TEST(SendQueue, ReleaseStopsOnceTheEstimateReachesTheHighMark) {
    SendQueue q;
    for (int i = 0; i < 21; ++i) q.send(frameOf(1600), nullptr);
    std::vector<TestWaiter> waiters(30);
    std::vector<std::thread> producers;
    for (int p = 0; p < 30; ++p) {
        producers.emplace_back([&, p] { q.send(frameOf(1500), &waiters[p]); });
        ASSERT_TRUE(eventually([&] { return q.blockedCount() == p + 1; }));
    }
    for (int i = 0; i < 17; ++i) q.take();  // 6400 left
    // 6400 + 17 * 1500 = 31900 < 32000; the 18th brings it to 33400: 18 released.
    ASSERT_TRUE(eventually([&] { return q.blockedCount() == 12; }));
    q.releaseAll();
    for (auto& t : producers) t.join();
    EXPECT_EQ(q.blockedCount(), 0);
}

TEST(SendQueue, ProducersWithoutWaiterNeverBlock) {
    SendQueue q;
    for (int i = 0; i < 100; ++i) q.send(frameOf(1600), nullptr);
    EXPECT_EQ(q.queuedBytes(), 160000);
}

TEST(SendQueue, AfterReleaseAllNothingBlocks) {
    SendQueue q;
    for (int i = 0; i < 21; ++i) q.send(frameOf(1600), nullptr);
    TestWaiter w;
    std::thread t([&] { q.send(frameOf(10), &w); });
    ASSERT_TRUE(eventually([&] { return q.blockedCount() == 1; }));
    q.releaseAll();
    t.join();
    TestWaiter w2;
    q.send(frameOf(10), &w2);  // returns at once
    EXPECT_EQ(q.queuedBytes(), 33620);
}

// A cancelled producer goes on at once, whether it is waiting or comes later: its frame,
// and every frame it brings afterwards, is dropped, and the other producers keep their
// places and their order.
TEST(SendQueue, ACancelledProducerGoesOnAtOnceAndItsFramesAreDropped) {
    SendQueue q;
    for (int i = 0; i < 21; ++i) q.send(frameOf(1600), nullptr);  // 33600 bytes
    TestWaiter cancelled, other;
    std::atomic<int> cancelledSends{0};
    std::thread first([&] {
        q.send(frameOf(1001), &cancelled);
        ++cancelledSends;
    });
    ASSERT_TRUE(eventually([&] { return q.blockedCount() == 1; }));
    std::atomic<bool> otherOn{false};
    std::thread second([&] {
        q.send(frameOf(1002), &other);
        otherOn = true;
    });
    ASSERT_TRUE(eventually([&] { return q.blockedCount() == 2; }));
    q.cancel(&cancelled);
    EXPECT_TRUE(eventually([&] { return cancelledSends.load() == 1; }));
    EXPECT_EQ(q.blockedCount(), 1);
    EXPECT_EQ(q.queuedBytes(), 33600);
    // A later send with it neither waits nor queues.
    std::thread later([&] {
        q.send(frameOf(1003), &cancelled);
        ++cancelledSends;
    });
    EXPECT_TRUE(eventually([&] { return cancelledSends.load() == 2; }));
    EXPECT_EQ(q.queuedBytes(), 33600);
    EXPECT_EQ(q.blockedCount(), 1);
    EXPECT_FALSE(otherOn.load());
    for (int i = 0; i < 21; ++i) q.take();
    EXPECT_TRUE(eventually([&] { return otherOn.load(); }));
    q.releaseAll();   // whatever happened above, no thread is left waiting
    first.join();
    second.join();
    later.join();
    std::vector<int> left;
    while (FramePtr f = q.take()) left.push_back(f->length());
    EXPECT_EQ(left, std::vector<int>{1002});
}
