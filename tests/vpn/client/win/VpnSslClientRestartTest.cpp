// START of a client whose previous run ended, by a stop or on its own in ERROR: the start
// answers as its new run stands, with the base start's steps done.
#include <gtest/gtest.h>

#include <string>

#include "core/app/win/MachineKey.h"
#include "core/records/StringSerializer.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "core/service/win/RunningServices.h"
#include "support/win/VpnFakes.h"
#include "vpn/client/win/VpnSslClient.h"

using namespace testsupport;

namespace {

// A client that never reaches its server: its run stays in its retry waits.
class UnreachableClient : public VpnSslClient {
public:
    std::shared_ptr<FakeNethelperProvider> provider = std::make_shared<FakeNethelperProvider>();
    ~UnreachableClient() override { stop(); }

protected:
    std::unique_ptr<AbSocket> connectServer(const char*, uint16_t) override { return nullptr; }
    std::shared_ptr<VpnNethelperProvider> nethelpers() override { return provider; }
};

// The configuration root below a test key of its own, the instance stored there.
struct StoredInstance {
    TestRegistryRoot registry;
    explicit StoredInstance(VpnSslClient& c) {
        setServiceRegistryPlace(HKEY_CURRENT_USER, registry.abs("cfg4").c_str());
        c.setInstanceName("VPNSSL_CLIENT.0");
        registry.createKey("cfg4\\VPNSSL_CLIENT.0");
    }
    ~StoredInstance() { setServiceRegistryPlace(HKEY_LOCAL_MACHINE, kCfgRoot); }
    std::string status() const { return registry.getString("cfg4\\VPNSSL_CLIENT.0", "STATUS"); }
    void setStatus(const char* s) const { registry.setString("cfg4\\VPNSSL_CLIENT.0", "STATUS", s); }
};

struct Answer {
    bool ok;
    std::string text;
};

Answer command(VpnSslClient& c, const char* word) {
    StringSerializer serializer{RcString("")};
    RcString text;
    const bool ok = c.command(word, &serializer, text);
    return {ok, text.c_str()};
}

// The client's parameters: a peer nothing answers on, its log in `dir`.
::testing::AssertionResult takesUnreachablePeer(UnreachableClient& c, const TempDir& dir) {
    auto* p = new VpnSslClientParams();
    p->server = "127.0.0.1";
    p->port = 1;
    p->logFile = (dir.path() + "\\client.log").c_str();
    RcString error;
    const bool taken = c.setParams(p, error);
    p->release();
    if (!taken) return ::testing::AssertionFailure() << error.c_str();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(VpnSslClientRestart, StartAfterARunThatEndedAnswersItsNewRun) {
    struct Case {
        const char* name;
        bool endsInError;   // else stopped by STOP
    };
    const Case cases[] = {
        {"the previous run ended in ERROR (its adapter refused)", true},
        {"the previous run was stopped", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir{"vpnrestart"};
        UnreachableClient c;
        StoredInstance stored(c);
        ASSERT_TRUE(takesUnreachablePeer(c, dir));

        if (k.endsInError) c.provider->refuseActivations = 1;
        const Answer first = command(c, "START");
        EXPECT_TRUE(first.ok) << first.text;
        if (k.endsInError) {
            ASSERT_TRUE(waitUntil([&] { return c.state() == kServiceError; }, 5000));
        } else {
            ASSERT_TRUE(waitUntil([&] { return c.provider->activations.load() == 1; }, 5000));
            EXPECT_TRUE(command(c, "STOP").ok);
            EXPECT_EQ(kServiceStopped, c.state());
        }
        stored.setStatus("-");

        const Answer again = command(c, "START");
        EXPECT_TRUE(again.ok) << again.text;
        EXPECT_EQ("serviço foi iniciado", again.text);
        EXPECT_EQ(kServiceRunning, c.state());
        EXPECT_EQ("RUNNING", stored.status());   // the base start ran
        EXPECT_TRUE(waitUntil([&] { return c.provider->activations.load() == 2; }, 5000));
        EXPECT_EQ(kServiceRunning, c.state());
    }
}

// The wait of a START for a run that left ERROR is short, so that with the wait for the new
// run after it the START is answered well within a console's reply time-out (15 s): here the
// old run's thread is still in its retry wait, so the START gives up on it and answers.
TEST(VpnSslClientRestart, StartInErrorWhileTheOldThreadStillRunsAnswersSoon) {
    TempDir dir{"vpnrestart"};
    UnreachableClient c;
    StoredInstance stored(c);
    ASSERT_TRUE(takesUnreachablePeer(c, dir));
    ASSERT_TRUE(command(c, "START").ok);
    ASSERT_TRUE(waitUntil([&] { return c.provider->activations.load() == 1; }, 5000));

    c.setState(kServiceError);
    const ULONGLONG before = ::GetTickCount64();
    const Answer again = command(c, "START");
    const ULONGLONG took = ::GetTickCount64() - before;
    EXPECT_FALSE(again.ok);
    EXPECT_EQ("serviço falhou ao iniciar", again.text);
    EXPECT_LT(took, 8000u);
    EXPECT_EQ(1, c.provider->activations.load());   // no second run beside the first
}
