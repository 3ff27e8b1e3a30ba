// The administration handler's password and token checks take their address's turn among
// login attempts and keep it through the pause after a failure: parallel wrong guesses
// from one address are answered one pause apart, not all after one pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr uint32_t kPauseMs = 300;
constexpr int kGuesses = 4;
const std::string kRoute = "/x.7d2e4b91-c35a-4f08-9b6e-1a84f2c07d3e";

class HttpAdminTurns : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
        ConnectionHttpsrv::setAdminPausesForTests(kPauseMs, kPauseMs);
        ASSERT_TRUE(world.start(server, world.newConfig(server)));
    }
    void TearDown() override { ConnectionHttpsrv::setAdminPausesForTests(0, 0); }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpAdminTurns, ParallelWrongGuessesFromOneAddressTakeOnePauseEach) {
    struct Case {
        const char* what;
        std::string request;
        const char* answer;
    };
    const Case cases[] = {
        {"a wrong password", "GET " + kRoute + "/setpass?username=u&oldpass=guess&newpass1=n&newpass2=n HTTP/1.0\r\n\r\n",
         "Location: badlogin.php"},
        {"a bad token", "GET /readlog." + kRoute.substr(3) + "?token=guess HTTP/1.0\r\n\r\n", "READLOG BAD_TOKEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> replies(kGuesses);
        std::vector<long long> answeredMs(kGuesses);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> guesses;
        for (int i = 0; i < kGuesses; ++i)
            guesses.emplace_back([&, i] {
                replies[size_t(i)] = roundTrip(world.port, c.request);
                answeredMs[size_t(i)] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count();
            });
        for (std::thread& t : guesses) t.join();
        for (const std::string& reply : replies) EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
        // One pause after another: the last guess is answered after all of them.
        std::sort(answeredMs.begin(), answeredMs.end());
        EXPECT_GE(answeredMs.back(), static_cast<long long>(kGuesses * kPauseMs * 9 / 10))
            << "the guesses paused side by side";
    }
}

}  // namespace
