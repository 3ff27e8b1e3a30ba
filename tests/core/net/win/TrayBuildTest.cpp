// The tray program's reduced build of the socket class.
#include <gtest/gtest.h>

#include "SocketTestKit.h"

using namespace nettest;

namespace {

// Connects a Tray-build AbSocket to the given port through the host-text connect. A failed connect
// only records a test failure, and the socket is still returned, so the calling test goes on.
std::unique_ptr<AbSocket> trayClientTo(uint16_t port) {
    auto s = std::make_unique<AbSocket>(SOCK_STREAM, 0, 0, SocketBuild::Tray);
    EXPECT_TRUE(s->connectHost("127.0.0.1", port));
    return s;
}

// The Tray build refuses every server-side call. After the refused listen no socket exists, so
// handle() reads 0. create and accept give null, and non-blocking mode can neither be set nor read
// back as on.
TEST(TraySocket, HasNoServerOperations) {
    AbSocket tray(SOCK_STREAM, 0, 0, SocketBuild::Tray);
    EXPECT_EQ(SocketBuild::Tray, tray.build());
    EXPECT_FALSE(tray.listen(0));
    EXPECT_EQ(0u, tray.handle());
    EXPECT_EQ(nullptr, tray.create(SOCK_STREAM, 0, 0));
    EXPECT_EQ(nullptr, tray.accept(nullptr, 0));
    EXPECT_FALSE(tray.setNonBlocking(true));
    EXPECT_FALSE(tray.isNonBlocking());
}

// The 20 ms minute makes the five-minute time-out 5 × 20 = 100 ms. The peer writes only after 300
// ms, so the first recv returns 4 only because the 0x400 flag leaves the time-out off. With
// kTimeoutOn and no more data, the second recv fails after about 100 ms.
TEST(TraySocket, OnlyFlag0x80TurnsTheIdleTimeoutOn) {
    MinuteScope minute(20);
    RawListener listener;
    auto tray = trayClientTo(listener.port);
    RawSocket peer = listener.acceptOne();
    // 0x400 does nothing here: the read waits past the (shortened) 5 minutes for data.
    tray->setFlags(AbSocket::kTimeoutOn2 | 5);
    std::thread late([&] {
        sleepMs(300);
        peer.sendAll("late");
    });
    char buf[8];
    EXPECT_EQ(4, tray->recv(buf, sizeof buf, 0));
    late.join();
    tray->setFlags(AbSocket::kTimeoutOn | 5);
    EXPECT_EQ(-1, tray->recv(buf, sizeof buf, 0));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
}

// setKeepAlive succeeds and turns SO_KEEPALIVE on, but the Tray build drops the 3000 ms interval.
// The host table then shows the next probe over 60 s away, not about 3 s.
TEST(TraySocket, KeepAliveWithoutInterval) {
    RawListener listener;
    auto tray = trayClientTo(listener.port);
    RawSocket peer = listener.acceptOne();
    EXPECT_TRUE(tray->setKeepAlive(true, 3000));
    BOOL on = FALSE;
    int len = sizeof on;
    ::getsockopt(tray->handle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &len);
    EXPECT_TRUE(on);
    uint16_t localPort = 0;
    ASSERT_FALSE(tray->queryLocalAddress(&localPort, nullptr));
    double next = hostKeepAliveSeconds(localPort, listener.port);
    // A result of -2 means the host table could not be opened, as happens off Wine, so the check
    // is skipped rather than failed.
    if (next == -2) GTEST_SKIP() << "host connection table not readable";
    EXPECT_GT(next, 60.0);   // the system's interval, not 3 seconds
}

// The peer's 12 bytes split as "one\r\n" (5), "two\r\n" (5) and a trailing "xx". unread puts
// "zero\r\n" in front, so the second readLine returns it before "two\r\n".
TEST(TraySocket, SameBufferingLinesAndGracefulClose) {
    MinuteScope minute(100);
    RawListener listener;
    auto tray = trayClientTo(listener.port);
    RawSocket peer = listener.acceptOne();
    ASSERT_EQ(12, peer.sendAll("one\r\ntwo\r\nxx"));
    char line[16];
    EXPECT_EQ(5, tray->readLine(line, sizeof line));
    EXPECT_STREQ("one\r\n", line);
    EXPECT_EQ(0, tray->unread("zero\r\n", 6));
    EXPECT_EQ(6, tray->readLine(line, sizeof line));
    EXPECT_STREQ("zero\r\n", line);
    EXPECT_EQ(5, tray->readLine(line, sizeof line));
    EXPECT_EQ(5, tray->writeText("hello"));
    EXPECT_EQ(5u, tray->bytesSent());
    // The half-close lets the graceful close(true) finish and return 0. The peer still reads all
    // of "hello" afterwards, so queued output is sent before the socket closes.
    peer.halfClose();
    EXPECT_EQ(0, tray->close(true));
    EXPECT_EQ(12u, tray->bytesReceived());   // pushed-back bytes are not network bytes
    EXPECT_EQ("hello", peer.readToEnd(2000));
}

}  // namespace
