// The administration handler's password and token checks take their address's turn among
// login attempts and keep it through the pause after a failure, but never wait for it:
// parallel guesses from one address are checked one per pause and the others answered at
// once, unchecked, as wrong; and a login on the control port from that address waits for
// at most the one check under way, however many requests a web page sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControlPort.h"
#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr uint32_t kPauseMs = 800;
constexpr int kGuesses = 4;
const std::string kRoute = "/x.7d2e4b91-c35a-4f08-9b6e-1a84f2c07d3e";

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string wrongSetpass(int guess) {
    return "GET " + kRoute + "/setpass?username=administrador&oldpass=guess" + std::to_string(guess) +
           "&newpass1=n&newpass2=n HTTP/1.0\r\n\r\n";
}

class HttpAdminTurns : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
        ConnectionHttpsrv::setAdminPausesForTests(kPauseMs, kPauseMs);
        ASSERT_TRUE(control.running());
        ASSERT_TRUE(world.start(server, world.newConfig(server)));
    }
    void TearDown() override { ConnectionHttpsrv::setAdminPausesForTests(0, 0); }

    HttpWorld world;
    ControlPort control{world};
    TestHttpServer server;
};

TEST_F(HttpAdminTurns, ParallelGuessesFromOneAddressAreCheckedOnePerPauseAndTheOthersRefusedAtOnce) {
    struct Case {
        const char* what;
        std::string (*request)(int guess);
        const char* answer;
    };
    const Case cases[] = {
        {"a wrong password", wrongSetpass, "Location: badlogin.php"},
        {"a bad token",
         [](int guess) {
             return "GET /readlog." + kRoute.substr(3) + "?token=guess" + std::to_string(guess) + " HTTP/1.0\r\n\r\n";
         },
         "READLOG BAD_TOKEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> replies(kGuesses);
        std::vector<long long> answeredMs(kGuesses);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> guesses;
        for (int i = 0; i < kGuesses; ++i)
            guesses.emplace_back([&, i] {
                replies[size_t(i)] = roundTrip(world.port, c.request(i));
                answeredMs[size_t(i)] = msSince(start);
            });
        for (std::thread& t : guesses) t.join();
        for (const std::string& reply : replies) EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
        // One guess was checked and paused; the others, which found the turn taken, were
        // answered without either.
        std::sort(answeredMs.begin(), answeredMs.end());
        EXPECT_GE(answeredMs.back(), static_cast<long long>(kPauseMs * 9 / 10)) << "no guess was checked";
        EXPECT_LT(answeredMs[size_t(kGuesses - 2)], static_cast<long long>(kPauseMs / 2))
            << "guesses waited for the turn";
    }
}

TEST_F(HttpAdminTurns, ALoginOnTheControlPortWaitsForAtMostOneCheckWhileAPageGuessesInParallel) {
    constexpr int kLoops = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> loops;
    for (int i = 0; i < kLoops; ++i)
        loops.emplace_back([&, i] {
            for (int guess = 0; !stop; ++guess) {
                static_cast<void>(roundTrip(world.port, wrongSetpass(i * 100000 + guess), 5000));
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent.load() >= kLoops; }, 5000));
    // Each login comes while a guess holds the turn or soon takes it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = control.login("127.0.0.1", "segredo", "CURRTIME", 15000);
        const long long took = msSince(start);
        EXPECT_EQ(reply.rfind("+OK ", 0), 0u) << reply;
        EXPECT_LT(took, static_cast<long long>(kPauseMs) + 500) << "the login waited behind the page's guesses";
    }
    stop = true;
    for (std::thread& t : loops) t.join();
}

}  // namespace
