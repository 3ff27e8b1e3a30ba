#include "vpn/server/AddressPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "support/TestAddress.h"

namespace {

// Dotted text to network order, and back.
uint32_t ip(const char* text) { return testsupport::dotted(text); }

std::string text(uint32_t n) {
    // allocate gives 0 when nothing is free, so 0 prints as "none".
    if (n == 0) return "none";
    uint8_t b[4];
    // Network order puts the first octet in the first byte in memory, so the bytes print in order.
    std::memcpy(b, &n, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// One step on a pool and what it must give: "allocate" (the address, or "none"),
// "reserve X" / "release X" ("yes" or "no").
struct Step {
    const char* op;
    const char* address;
    const char* expected;
};

struct PoolCase {
    const char* name;
    const char* start;
    int32_t count;
    std::vector<Step> steps;
};

std::string run(AddressPool& pool, const Step& s) {
    const std::string op = s.op;
    if (op == "allocate") return text(pool.allocate());
    if (op == "reserve") return pool.reserve(ip(s.address)) ? "yes" : "no";
    if (op == "release") return pool.release(ip(s.address)) ? "yes" : "no";
    // An unknown op gives a text no step expects, so a mistyped step fails visibly.
    return "bad step";
}

}  // namespace

TEST(AddressPool, CasesAsOneTable) {
    const PoolCase cases[] = {
        {"three from .10, the fourth refused, .11 back and lent again", "10.0.0.10", 3,
         {{"allocate", "", "10.0.0.10"},
          {"allocate", "", "10.0.0.11"},
          {"allocate", "", "10.0.0.12"},
          {"allocate", "", "none"},
          {"release", "10.0.0.11", "yes"},
          {"allocate", "", "10.0.0.11"},
          {"allocate", "", "none"}}},
        {"a requested address inside and free, in use, outside on both sides", "10.0.0.10", 3,
         {{"reserve", "10.0.0.11", "yes"},
          {"reserve", "10.0.0.11", "no"},
          {"reserve", "10.0.0.9", "no"},
          {"reserve", "10.0.0.13", "no"},
          {"allocate", "", "10.0.0.10"},
          {"allocate", "", "10.0.0.12"},
          {"allocate", "", "none"}}},
        {"release outside the range or of a free address changes nothing", "10.0.0.10", 2,
         {{"release", "10.0.0.9", "no"},
          {"release", "10.0.0.12", "no"},
          {"release", "10.0.0.10", "no"},
          {"allocate", "", "10.0.0.10"},
          {"release", "10.0.0.10", "yes"},
          {"release", "10.0.0.10", "no"},
          {"allocate", "", "10.0.0.10"}}},
        {"count 0 lends nothing", "10.0.0.10", 0,
         {{"allocate", "", "none"}, {"reserve", "10.0.0.10", "no"}, {"release", "10.0.0.10", "no"}}},
        {"a negative count lends nothing", "10.0.0.10", -5,
         {{"allocate", "", "none"}, {"reserve", "10.0.0.10", "no"}, {"reserve", "10.0.0.5", "no"}}},
        {"the top of the range ends at 255.255.255.255 and never wraps", "255.255.255.254", 5,
         {{"reserve", "0.0.0.0", "no"},
          {"reserve", "0.0.0.1", "no"},
          {"allocate", "", "255.255.255.254"},
          {"allocate", "", "255.255.255.255"},
          {"allocate", "", "none"},
          {"allocate", "", "none"},
          {"release", "0.0.0.0", "no"},
          {"allocate", "", "none"}}},
        {"the largest count from the top: one address", "255.255.255.255", 0x7FFFFFFF,
         {{"allocate", "", "255.255.255.255"}, {"allocate", "", "none"}}},
        {"a range from 0.0.0.0 never lends 0.0.0.0 (\"any\" on the wire)", "0.0.0.0", 3,
         {{"reserve", "0.0.0.0", "no"},
          {"allocate", "", "0.0.0.1"},
          {"allocate", "", "0.0.0.2"},
          {"allocate", "", "none"},
          {"release", "0.0.0.0", "no"}}},
        {"a huge count costs nothing until lent; octets carry", "10.0.0.255", 0x7FFFFFFF,
         {{"allocate", "", "10.0.0.255"}, {"allocate", "", "10.0.1.0"}, {"reserve", "100.1.2.3", "yes"}, {"reserve", "200.1.2.3", "no"}}},
    };
    for (const PoolCase& c : cases) {
        AddressPool pool(ip(c.start), c.count);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // Each failure message carries the case name and the step index.
            EXPECT_EQ(run(pool, s), s.expected) << c.name << ", step " << i << " " << s.op << " " << s.address;
        }
    }
}

TEST(AddressPool, InitialiseStartsOverWithEveryAddressFree) {
    AddressPool pool(ip("10.0.0.10"), 2);
    EXPECT_EQ(text(pool.allocate()), "10.0.0.10");
    EXPECT_EQ(text(pool.allocate()), "10.0.0.11");
    pool.initialise(ip("192.168.9.1"), 1);
    EXPECT_EQ(pool.lentCount(), 0u);
    EXPECT_FALSE(pool.release(ip("10.0.0.10")));
    EXPECT_EQ(text(pool.allocate()), "192.168.9.1");
    EXPECT_EQ(pool.allocate(), 0u);
}

TEST(AddressPool, SizeIsCutAtTheTopAndCountsLentAddresses) {
    AddressPool top(ip("255.255.255.250"), 100);
    EXPECT_EQ(top.size(), 6u);
    AddressPool fromZero(ip("0.0.0.0"), 4);
    EXPECT_EQ(fromZero.size(), 4u);
    EXPECT_EQ(fromZero.lentCount(), 0u);
    ASSERT_NE(fromZero.allocate(), 0u);
    EXPECT_EQ(fromZero.lentCount(), 1u);
    EXPECT_TRUE(fromZero.isLent(ip("0.0.0.1")));
    EXPECT_FALSE(fromZero.isLent(ip("0.0.0.0")));
}

// Tunnel threads take and give back at once: no address is ever lent twice.
TEST(AddressPool, ThreadsNeverShareAnAddress) {
    // Each of the 8 threads holds at most one address at a time; the 0 check only skips an empty
    // pool.
    AddressPool pool(ip("10.1.0.0"), 64);
    std::atomic<bool> clash{false};
    std::mutex heldLock;
    std::set<uint32_t> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const uint32_t a = pool.allocate();
                if (a == 0) continue;
                {
                    std::lock_guard<std::mutex> g(heldLock);
                    // An address already in held means the pool lent it twice.
                    if (!held.insert(a).second) clash = true;
                }
                {
                    std::lock_guard<std::mutex> g(heldLock);
                    // The address is erased from held before it is released. Once another thread
                    // can be lent it, it is no longer recorded, so no false clash is seen.
                    held.erase(a);
                }
                // Releasing an address just allocated must succeed.
                if (!pool.release(a)) clash = true;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(clash.load());
    // Every allocate was matched by a release, so nothing stays lent.
    EXPECT_EQ(pool.lentCount(), 0u);
}
