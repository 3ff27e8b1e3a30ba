/*
 * Tests listening and accepting with CV_IPv4Socket on loopback: the class and flags of the
 * accepted socket, the peer address written out, the accept loop's idle timeout, its stop when
 * another thread closes the listener, the refusal of a wrong address family or a taken port, and
 * the reuse-address global option.
 */
#include <gtest/gtest.h>

#include "SocketTestKit.h"

using namespace nettest;

namespace {

std::unique_ptr<CV_IPv4Socket> loopbackListener(uint16_t* port) {
    auto listener = std::make_unique<CV_IPv4Socket>();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = loopback();
    // Port 0 lets the system choose the port, and listen writes the bound address and port back
    // into at.
    EXPECT_TRUE(listener->listen(0, &at));
    EXPECT_EQ(loopback(), at.sin_addr.s_addr);   // the bound address is written back
    *port = ntohs(at.sin_port);
    EXPECT_NE(0, *port);
    return listener;
}

TEST(AcceptLoop, AcceptedSocketIsMadeByTheListenersClassWithTheGivenFlags) {
    uint16_t port = 0;
    auto listener = loopbackListener(&port);
    AbSocket client;
    ASSERT_TRUE(client.connect(loopback(), port));
    sockaddr_in peer{};
    // The second argument becomes the flags of the accepted socket, and the peer's address is
    // written into peer.
    std::unique_ptr<AbSocket> accepted(listener->accept(&peer, AbSocket::kTimeoutOn | 2));
    ASSERT_NE(nullptr, accepted);
    EXPECT_STREQ("CV_IPv4Socket", accepted->className());
    EXPECT_EQ(AbSocket::kTimeoutOn | 2, accepted->flags());
    uint16_t clientPort = 0;
    ASSERT_FALSE(client.queryLocalAddress(&clientPort, nullptr));
    EXPECT_EQ(clientPort, ntohs(peer.sin_port));
    EXPECT_EQ(loopback(), peer.sin_addr.s_addr);
    EXPECT_EQ(4, client.writeText("ping"));
    char buf[8];
    EXPECT_EQ(4, accepted->readBuffered(buf, sizeof buf));
}

TEST(AcceptLoop, GivesUpAfterTheIdleMinutesWithTimedOut) {
    MinuteScope minute(300);   // one tick is 10 ms; one minute ends after 31 ticks
    uint16_t port = 0;
    auto listener = loopbackListener(&port);
    // Flags of 1 give the accept loop one idle minute, after which it returns nullptr with
    // WSAETIMEDOUT.
    listener->setFlags(1);
    auto start = Clock::now();
    EXPECT_EQ(nullptr, listener->accept(nullptr, 0));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 20000);
}

TEST(AcceptLoop, StopsWithinATickWhenAnotherThreadClosesTheListener) {
    uint16_t port = 0;
    auto listener = loopbackListener(&port);   // real minute: 2-second ticks, no limit
    std::thread closer([&] {
        sleepMs(200);
        // Closing from another thread makes the waiting accept return nullptr within one tick
        // instead of waiting on.
        listener->close(false);
    });
    auto start = Clock::now();
    EXPECT_EQ(nullptr, listener->accept(nullptr, 0));
    EXPECT_LT(msSince(start), 8000);
    closer.join();
}

TEST(AcceptLoop, ListenRefusesAnAddressOfAnotherFamilyAndABusyPort) {
    uint16_t port = 0;
    auto listener = loopbackListener(&port);
    CV_IPv4Socket other;
    sockaddr_in wrong{};
    wrong.sin_family = AF_INET6;
    EXPECT_FALSE(other.listen(0, &wrong));
    EXPECT_EQ(0u, other.handle());
    // A port that is already bound is refused, and no handle is left behind.
    EXPECT_FALSE(other.listen(port));   // already taken
    EXPECT_EQ(0u, other.handle());
}

TEST(AcceptLoop, ReuseAddressOptionIsAppliedWhenAsked) {
    setSocketGlobalOptions(kSocketReuseAddress);
    uint16_t port = 0;
    auto listener = loopbackListener(&port);
    BOOL on = FALSE;
    int len = sizeof on;
    ::getsockopt(listener->handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&on), &len);
    EXPECT_TRUE(on);
    // The global option is cleared again, so later listeners in the same process do not get it.
    setSocketGlobalOptions(0);
}

}  // namespace
