// The divert driver's per-packet path (checksums, classification, NAT, rewrites) on canned
// packets, as the capture threads run it, on one and on eight threads at once.
//
//   bench_divert_path [seconds per run]
//
// Each thread runs its own connections: a redirected TCP connection (its data packets and
// the replies that come back from the redirect's target), UDP datagrams queued for the
// tunnel, source-translated echo requests, traffic that passes untouched, and every 64th
// packet the first packet of a new connection (classification against the rules and two
// table insertions). Prints packets per second per run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/netdriver/DivertEngine.h"
#include "support/TestCapture.h"
#include "support/TestPackets.h"

using namespace testsupport;
using namespace netdriver;

namespace {

void configure(DivertEngine& engine) {
    RouteSnapshot routes;
    routes.push_back(routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4));
    routes.push_back(routeEntry("192.168.0.0", "255.255.0.0", "192.168.1.10", 4));
    routes.push_back(routeEntry("10.99.0.0", "255.255.255.0", "10.99.0.10", 7));
    engine.setRoutes(routes);
    engine.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionRedirect, dotted("10.99.0.10"),
                                          kProtocolTcp, networkPort(4000)));
    engine.applyCapture(1, 8, anyIcmpRule("10.66.0.0", "255.255.0.0", kActionTranslate, dotted("10.99.0.10")));
    engine.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 1));
}

struct Canned {
    Bytes packet;
    CapturePath path;
    uint32_t interfaceIndex;
};

// One thread's packets: its own client address, so its connections are its own.
std::vector<Canned> cannedFor(int thread) {
    const std::string client = "192.168.2." + std::to_string(10 + thread);
    const std::string payload(512, 'x');
    std::vector<Canned> out;
    out.push_back({ipv4Packet(6, client.c_str(), "10.77.0.5", tcpSegment(40000, 80, kAckFlag, payload)), CapturePath::Outbound, 4});
    out.push_back({ipv4Packet(6, "10.99.0.10", client.c_str(), tcpSegment(4000, 40000, kAckFlag, payload)), CapturePath::Outbound, 7});
    out.push_back({ipv4Packet(17, client.c_str(), "10.77.0.9", udpDatagram(5353, 53, payload)), CapturePath::Outbound, 4});
    out.push_back({ipv4Packet(1, client.c_str(), "10.66.0.1", icmpMessage(8, uint16_t(100 + thread), 1, payload)), CapturePath::Forward, 4});
    out.push_back({ipv4Packet(17, client.c_str(), "8.8.8.8", udpDatagram(5000, 53, payload)), CapturePath::Outbound, 4});
    return out;
}

struct Run {
    uint64_t packets = 0;
    uint64_t rewritten = 0;
};

Run runThread(DivertEngine& engine, int thread, const std::atomic<bool>& stop) {
    const std::vector<Canned> canned = cannedFor(thread);
    const std::string client = "192.168.2." + std::to_string(10 + thread);
    std::vector<uint8_t> buffer(65536);
    Run run;
    uint16_t nextPort = 1024;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) {
            const Canned& c = canned[size_t(i) % canned.size()];
            std::memcpy(buffer.data(), c.packet.data(), c.packet.size());
            DivertEngine::Origin origin;
            origin.path = c.path;
            origin.interfaceIndex = c.interfaceIndex;
            run.rewritten += engine.process(buffer.data(), c.packet.size(), origin).kind == DivertEngine::Verdict::kRewritten;
        }
        const Bytes opening = ipv4Packet(6, client.c_str(), "10.77.0.5", tcpSegment(nextPort++, 80, kSyn));
        if (nextPort == 0) nextPort = 1024;
        std::memcpy(buffer.data(), opening.data(), opening.size());
        engine.process(buffer.data(), opening.size(), DivertEngine::Origin());
        run.packets += 65;
    }
    return run;
}

double measure(int threads, double seconds) {
    DivertEngine engine;
    configure(engine);
    std::atomic<bool> stop{false};
    std::vector<Run> runs(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { runs[size_t(t)] = runThread(engine, t, stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers) w.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t packets = 0, rewritten = 0;
    for (const Run& r : runs) packets += r.packets, rewritten += r.rewritten;
    std::printf("%d thread%s: %.0f packets/s (%llu packets, %llu rewritten, %zu table keys)\n", threads,
                threads == 1 ? "" : "s", double(packets) / elapsed, static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(rewritten), engine.natKeys());
    return double(packets) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("divert per-packet path, canned packets of 540-560 bytes, %.1f s per run\n", seconds);
    measure(1, seconds);
    measure(8, seconds);
    return 0;
}
