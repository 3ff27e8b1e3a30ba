/*
 * Exercises AbSocket over loopback pairs from connectedPair, where p.ours is the socket under test
 * and p.peer is a raw peer that sends, half-closes and reads to the end. The tests cover the
 * unread buffer that sits in front of the socket and is drained first by readBuffered and
 * readLine, and the idle timeout, which a timeout bit turns on and the low bits of the flags set
 * in minutes (MinuteScope shortens the minute). They also cover graceful and plain close,
 * keep-alive, non-blocking mode, address queries, connect, handle transfer, inheritance,
 * waitReadable and the socket layer's user count. Short sleeps give loopback data time to arrive
 * before a read, so several tests depend on timing.
 */
#include "core/net/win/AbSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "SocketTestKit.h"
#include "support/TestText.h"

using namespace nettest;

namespace {

using testsupport::pattern;

// Receives exactly n bytes through the raw receive.
std::string recvExactly(AbSocket& s, int n) {
    std::string out;
    char buf[1024];
    // A single recv may return fewer bytes than asked, so this loops and each call asks only for
    // what is still missing, capped at the 1024-byte stack buffer; for n = 2950 the requests are
    // 1024, 1024 and 902. On end of stream or an error (r <= 0) it stops early and returns a
    // shorter string, so the caller's comparison fails instead of hanging.
    while (int(out.size()) < n) {
        int r = s.recv(buf, std::min<int>(int(sizeof buf), n - int(out.size())), 0);
        if (r <= 0) break;
        out.append(buf, size_t(r));
    }
    return out;
}

TEST(AbSocket, UnreadOnlyWhenItFitsAndBufferedBytesComeBeforeTheSocket) {
    auto p = connectedPair<AbSocket>();
    std::string first = pattern(2950);
    ASSERT_EQ(2950, p.peer.sendAll(first));
    ASSERT_EQ(first, recvExactly(*p.ours, 2950));
    // The pushed-back bytes fill the unread buffer: 2950 are taken, but 100 more would make 3050
    // and are refused with -1, and the count stays at 2950. After clearing, 2900 plus 100 makes
    // 3000 and is accepted, so the capacity lies between 3000 and 3049 bytes.
    ASSERT_EQ(0, p.ours->unread(first.data(), 2950));
    std::string extra(100, 'X');
    EXPECT_EQ(-1, p.ours->unread(extra.data(), 100));
    EXPECT_EQ(2950, p.ours->bufferedCount());

    p.ours->clearBuffer();
    EXPECT_FALSE(p.ours->hasPending());
    std::string held = pattern(2900, 'A');
    ASSERT_EQ(0, p.ours->unread(held.data(), 2900));
    ASSERT_EQ(0, p.ours->unread(extra.data(), 100));
    EXPECT_EQ(3000, p.ours->bufferedCount());

    ASSERT_EQ(5, p.peer.sendAll("later"));
    std::string got(3000, '\0');
    // "later" is already on the socket, yet this call returns exactly the 3000 buffered bytes; the
    // socket is read only once the buffer is empty.
    ASSERT_EQ(3000, p.ours->readBuffered(&got[0], 3000));
    // The 100 bytes unread last come out first, so each unread puts its bytes in front of what is
    // already held.
    EXPECT_EQ(extra + held, got);
    char tail[16];
    ASSERT_EQ(5, p.ours->readBuffered(tail, sizeof tail));
    EXPECT_EQ("later", std::string(tail, 5));
}

TEST(AbSocket, InPlaceReadBufferedKeepsTheBytesItReturns) {
    auto p = connectedPair<AbSocket>();
    ASSERT_EQ(18, p.peer.sendAll("HEADERbody-follows"));
    // All 18 bytes must land in one internal fill, so that bufferData points at them and the
    // in-place read below copies onto itself.
    sleepMs(100);   // one small send arrives as one piece on loopback
    char* first = p.ours->bufferData();
    // The destination is the buffer's own storage; the 6 bytes stay readable there and the
    // remaining 12 are still counted as buffered.
    ASSERT_EQ(6, p.ours->readBuffered(first, 6));
    EXPECT_EQ("HEADER", std::string(first, 6));
    ASSERT_EQ(12, p.ours->bufferedCount());
    char rest[32];
    ASSERT_EQ(12, p.ours->readBuffered(rest, sizeof rest));
    EXPECT_EQ("body-follows", std::string(rest, 12));
}

TEST(AbSocket, ReadLineAcrossTricklesAndWithSmallBuffers) {
    auto p = connectedPair<AbSocket>();
    std::thread peer([&] {
        const char* pieces[] = {"HEL", "LO\r\nWOR", "LD\n", "abcdefghij\n"};
        for (const char* piece : pieces) {
            p.peer.sendAll(piece);
            sleepMs(30);
        }
        p.peer.halfClose();
    });
    char line[64];
    // A one-byte buffer has room only for the terminator, so readLine returns -1; the next call
    // still gets "HELLO\r\n", so nothing was consumed.
    EXPECT_EQ(-1, p.ours->readLine(line, 1));
    EXPECT_EQ(7, p.ours->readLine(line, sizeof line));
    EXPECT_STREQ("HELLO\r\n", line);
    EXPECT_EQ(6, p.ours->readLine(line, sizeof line));
    EXPECT_STREQ("WORLD\n", line);
    char small[5];
    // With 5 bytes, each call returns at most 4 characters plus the terminator, and the rest of
    // the same line comes in the following calls: "abcdefghij\n" is read as 4, 4 and 3.
    EXPECT_EQ(4, p.ours->readLine(small, sizeof small));
    EXPECT_STREQ("abcd", small);
    EXPECT_EQ(4, p.ours->readLine(small, sizeof small));
    EXPECT_STREQ("efgh", small);
    EXPECT_EQ(3, p.ours->readLine(small, sizeof small));
    EXPECT_STREQ("ij\n", small);
    EXPECT_EQ(0, p.ours->readLine(line, sizeof line));   // end of stream
    peer.join();
}

TEST(AbSocket, TimeoutFlagWithZeroMinutesFailsAtOnceWhenNothingWaits) {
    auto p = connectedPair<AbSocket>();
    p.ours->setFlags(AbSocket::kTimeoutOn);
    char buf[16];
    // The timeout bit alone means zero idle minutes, so with nothing queued the read fails at once
    // with WSAETIMEDOUT instead of blocking.
    EXPECT_EQ(-1, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
    // Data already there is received.
    ASSERT_EQ(2, p.peer.sendAll("ok"));
    sleepMs(50);
    EXPECT_EQ(2, p.ours->recv(buf, sizeof buf, 0));
}

TEST(AbSocket, SilentPeerEndsAReadWithTimedOutAfterTheIdleMinutes) {
    MinuteScope minute(20);
    // Both timeout bits are tried with the same 5 minutes and give the same result.
    for (uint32_t onBit : {AbSocket::kTimeoutOn, AbSocket::kTimeoutOn2}) {
        auto p = connectedPair<AbSocket>();
        p.ours->setFlags(onBit | 5);
        char buf[16];
        auto start = Clock::now();
        EXPECT_EQ(-1, p.ours->recv(buf, sizeof buf, 0));
        EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
        EXPECT_GE(msSince(start), 50);   // it did wait for the (shortened) minutes
        // A timed-out read adds nothing to the received-byte count.
        EXPECT_EQ(0u, p.ours->bytesReceived());
    }
}

TEST(AbSocket, DataWithinTheIdleTimeIsReceivedAndHalfCloseGivesEndOfStream) {
    MinuteScope minute(400);
    auto p = connectedPair<AbSocket>();
    p.ours->setFlags(AbSocket::kTimeoutOn | 5);
    std::thread peer([&] {
        sleepMs(50);
        p.peer.sendAll("slow");
        sleepMs(50);
        p.peer.halfClose();
    });
    char buf[16];
    // The data comes 50 ms into a 5-minute idle window of 400 ms minutes, so the read waits and
    // returns it; the half-close that follows makes the next read return 0.
    EXPECT_EQ(4, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_EQ(0, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_EQ(4u, p.ours->bytesReceived());
    peer.join();
}

TEST(AbSocket, RecvWithFlagsSkipsTheIdleWait) {
    auto p = connectedPair<AbSocket>();
    p.ours->setFlags(AbSocket::kTimeoutOn);
    ASSERT_EQ(4, p.peer.sendAll("peek"));
    sleepMs(50);
    char buf[16];
    // Peeking leaves the 4 bytes queued, so the plain recv right after still returns all of them.
    EXPECT_EQ(4, p.ours->recv(buf, sizeof buf, MSG_PEEK));
    EXPECT_EQ(4, p.ours->recv(buf, sizeof buf, 0));
}

TEST(AbSocket, GracefulCloseWithSilentPeerReturnsAfterOneIdleMinute) {
    MinuteScope minute(100);
    auto p = connectedPair<AbSocket>();
    auto start = Clock::now();
    // A graceful close shuts our side for sending and waits for the peer to close; this peer stays
    // silent, so the call gives up with -1 and WSAETIMEDOUT after one shortened minute.
    EXPECT_EQ(-1, p.ours->close(true));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(0x81u, p.ours->flags() & 0xFFu);
    EXPECT_NE(0u, p.ours->handle());   // open until the destructor
    EXPECT_EQ("", p.peer.readToEnd(2000));   // our side was shut for sending
}

TEST(AbSocket, GracefulCloseDrainsATricklingPeerUntilItCloses) {
    MinuteScope minute(300);
    auto p = connectedPair<AbSocket>();
    std::thread peer([&] {
        for (int i = 0; i < 8; ++i) {
            p.peer.sendAll(std::string(100, 'd'));
            sleepMs(20);
        }
        p.peer.halfClose();
    });
    // The peer sends every 20 ms, well within a 300 ms minute, so the close keeps reading until
    // the half-close and returns 0, having counted 8 × 100 = 800 bytes.
    EXPECT_EQ(0, p.ours->close(true));
    EXPECT_EQ(800u, p.ours->bytesReceived());
    peer.join();
}

TEST(AbSocket, CloseNotGracefulForgetsTheSocket) {
    auto p = connectedPair<AbSocket>();
    // A plain close releases the handle and sets it to 0; a second close has no socket and returns
    // SOCKET_ERROR.
    EXPECT_EQ(0, p.ours->close(false));
    EXPECT_EQ(0u, p.ours->handle());
    EXPECT_EQ(SOCKET_ERROR, p.ours->close(false));
    EXPECT_EQ("", p.peer.readToEnd(2000));
}

TEST(AbSocket, SendCountsBytesAndWriteTextReportsLength) {
    auto p = connectedPair<AbSocket>();
    EXPECT_EQ(6, p.ours->writeText("hello\n"));
    EXPECT_EQ(3, p.ours->send("abc", 3, 0));
    // Both writeText and send add to bytesSent: 6 + 3 = 9. After the close below, writeText
    // returns -1, and the peer gets only those 9 bytes.
    EXPECT_EQ(9u, p.ours->bytesSent());
    p.ours->close(false);
    EXPECT_EQ(-1, p.ours->writeText("gone"));
    EXPECT_EQ("hello\nabc", p.peer.readToEnd(2000));
}

TEST(AbSocket, KeepAliveSetsTheOptionAndTheIntervals) {
    auto p = connectedPair<AbSocket>();
    AbSocket none;
    // A socket without a handle cannot take the option, so this returns false.
    EXPECT_FALSE(none.setKeepAlive(true, 0));
    EXPECT_TRUE(p.ours->setKeepAlive(true, 7000));
    BOOL on = FALSE;
    int len = sizeof on;
    ASSERT_EQ(0, ::getsockopt(p.ours->handle(), SOL_SOCKET, SO_KEEPALIVE,
                              reinterpret_cast<char*>(&on), &len));
    EXPECT_TRUE(on);
    uint16_t localPort = 0, peerPort = 0;
    // The address queries return false on success, so ASSERT_FALSE checks that they worked.
    ASSERT_FALSE(p.ours->queryLocalAddress(&localPort, nullptr));
    ASSERT_FALSE(p.ours->queryPeerAddress(&peerPort, nullptr));
    double next = hostKeepAliveSeconds(localPort, peerPort);
    // hostKeepAliveSeconds gives -2 when the host table cannot be read; the test is then skipped
    // rather than failed.
    if (next == -2) GTEST_SKIP() << "host connection table not readable";
    // The probe timer follows the 7-second interval, not the 2-hour default. A timer that
    // is due but not yet run (a loaded host) reads 0.
    EXPECT_GE(next, 0.0);
    EXPECT_LE(next, 7.5);
    EXPECT_TRUE(p.ours->setKeepAlive(false, 0));
    len = sizeof on;
    ::getsockopt(p.ours->handle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &len);
    EXPECT_FALSE(on);
}

// The host's table holds every connection of the machine: the row of another program's
// connection from the same local port, or of a closed one in TIME_WAIT, is not ours.
TEST(AbSocket, KeepAliveRowIsTheEstablishedOneWithBothPorts) {
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt\n"
        "   0: 0100007F:C350 0100007F:1F90 06 00000000:00000000 03:00000BB8 00000000\n"
        "   1: 0100007F:C350 0100007F:2382 01 00000000:00000000 00:00000000 00000000\n"
        "   2: 0100007F:2382 0100007F:C350 01 00000000:00000000 00:00000000 00000000\n"
        "   3: 0100007F:C350 0100007F:1F90 01 00000000:00000000 02:000002BC 00000000\n";
    // Rows 0 and 3 share the same local and remote ports, and the lookup has to choose between
    // them.
    EXPECT_DOUBLE_EQ(7.0, keepAliveSecondsInTable(table, 0xC350, 0x1F90));
    // Row 2 holds the same two ports the other way round, so only row 1 matches local 0xC350 with
    // remote 0x2382.
    EXPECT_EQ(-1, keepAliveSecondsInTable(table, 0xC350, 0x2382));   // no keep-alive timer
    EXPECT_EQ(-1, keepAliveSecondsInTable(table, 0xC351, 0x1F90));   // not there
}

TEST(AbSocket, NonBlockingSwitchClearsTheTimeoutBits) {
    auto p = connectedPair<AbSocket>();
    p.ours->setFlags(AbSocket::kTimeoutOn | AbSocket::kTimeoutOn2 | 3);
    // Going non-blocking clears both timeout bits, keeps the minute count 3 and sets kNonBlocking,
    // so a read with nothing queued returns WSAEWOULDBLOCK instead of waiting.
    ASSERT_TRUE(p.ours->setNonBlocking(true));
    EXPECT_TRUE(p.ours->isNonBlocking());
    EXPECT_EQ(AbSocket::kNonBlocking | 3, p.ours->flags());
    char buf[8];
    EXPECT_EQ(-1, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_EQ(WSAEWOULDBLOCK, ::WSAGetLastError());
    ASSERT_TRUE(p.ours->setNonBlocking(false));
    EXPECT_FALSE(p.ours->isNonBlocking());
}

TEST(AbSocket, AddressQueriesReportBothEnds) {
    RawListener listener;
    AbSocket s;
    uint16_t port = 1;
    uint32_t address = 1;
    // The query returns true, meaning failure, when there is no socket.
    EXPECT_TRUE(s.queryPeerAddress(&port, &address));   // no socket
    ASSERT_TRUE(s.connect(loopback(), listener.port));
    RawSocket peer = listener.acceptOne();
    ASSERT_FALSE(s.queryPeerAddress(&port, &address));
    // Ports come back in host order and addresses in network order, which is why the port compares
    // with listener.port directly and the address with loopback().
    EXPECT_EQ(listener.port, port);
    EXPECT_EQ(loopback(), address);
    ASSERT_FALSE(s.queryLocalAddress(&port, &address));
    EXPECT_NE(0, port);
    sockaddr_in sa;
    ASSERT_FALSE(s.peerSockaddr(&sa));
    EXPECT_EQ(AF_INET, sa.sin_family);
    EXPECT_STREQ("127.0.0.1", ipToString(sa.sin_addr.s_addr).c_str());
}

TEST(AbSocket, ConnectFailureKeepsTheErrorAndLeavesNoSocket) {
    uint16_t closedPort;
    {
        RawListener gone;
        // The listener is destroyed at the end of this block, leaving a port that nothing listens
        // on.
        closedPort = gone.port;
    }
    AbSocket s;
    EXPECT_FALSE(s.connect(loopback(), closedPort));
    // The error code from the refused connect is still readable after the failed call has cleaned
    // up, and no handle is kept.
    EXPECT_EQ(WSAECONNREFUSED, ::WSAGetLastError());
    EXPECT_EQ(0u, s.handle());
}

TEST(AbSocket, ConnectByNameAndResolve) {
    EXPECT_EQ(loopback(), resolveHost("127.0.0.1"));
    EXPECT_EQ(loopback(), resolveHost("localhost"));
    // An empty name does not resolve and gives INADDR_NONE.
    EXPECT_EQ(INADDR_NONE, resolveHost(""));
    RawListener listener;
    AbSocket s;
    ASSERT_TRUE(s.connectHost("localhost", listener.port));
    RawSocket peer = listener.acceptOne();
    EXPECT_EQ(2, s.writeText("hi"));
}

TEST(AbSocket, DetachAndSetHandleTransferOwnership) {
    auto p = connectedPair<AbSocket>();
    SOCKET raw = p.ours->detach();
    EXPECT_EQ(0u, p.ours->handle());
    AbSocket other;
    other.setHandle(raw);
    EXPECT_EQ(raw, other.handle());
    EXPECT_EQ(4, other.writeText("move"));
    // After detach, the old object has no socket, so its writes fail, while the new owner writes
    // on the same handle.
    EXPECT_EQ(-1, p.ours->writeText("x"));
}

TEST(AbSocket, NewSocketsAreNotInherited) {
    AbSocket listener;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = loopback();
    ASSERT_TRUE(listener.listen(0, &at));
    AbSocket client;
    // listen with port 0 wrote the port that was picked back into at, in network order.
    ASSERT_TRUE(client.connect(loopback(), ntohs(at.sin_port)));
    std::unique_ptr<AbSocket> accepted(listener.accept(nullptr, 0));
    ASSERT_NE(nullptr, accepted);
    const struct {
        const char* name;
        SOCKET socket;
    } cases[] = {{"listening", listener.handle()}, {"connected", client.handle()},
                 {"accepted", accepted->handle()}};
    for (const auto& c : cases) {
        // info starts with the inherit bit set, so the check fails if GetHandleInformation leaves
        // it unchanged.
        DWORD info = HANDLE_FLAG_INHERIT;
        ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(c.socket), &info)) << c.name;
        EXPECT_EQ(0u, info & HANDLE_FLAG_INHERIT) << c.name;
    }
}

TEST(AbSocket, WaitReadablePrefersBufferedDataThenTheNetwork) {
    auto a = connectedPair<AbSocket>();
    auto b = connectedPair<AbSocket>();
    // With nothing buffered or queued on either socket, the 50 ms wait ends with 0.
    EXPECT_EQ(0, waitReadable(50, a.ours.get(), b.ours.get()));
    ASSERT_EQ(0, b.ours->unread("x", 1));
    // Bytes held in the unread buffer count as readable without the network, and the result is the
    // 1-based position of the socket.
    EXPECT_EQ(2, waitReadable(50, a.ours.get(), b.ours.get()));
    ASSERT_EQ(0, a.ours->unread("y", 1));
    // When both sockets have buffered data, the first argument is reported.
    EXPECT_EQ(1, waitReadable(50, a.ours.get(), b.ours.get()));
    a.ours->clearBuffer();
    b.ours->clearBuffer();
    ASSERT_EQ(1, b.peer.sendAll("z"));
    EXPECT_EQ(2, waitReadable(2000, a.ours.get(), b.ours.get()));
    ASSERT_EQ(1, a.peer.sendAll("z"));
    // A null entry is accepted in the list.
    EXPECT_EQ(1, waitReadable(2000, a.ours.get(), nullptr));
}

TEST(AbSocket, OnlyTheReadRightAfterWaitReadableFoundDataSkipsTheIdleWait) {
    MinuteScope minute(20);
    auto p = connectedPair<AbSocket>();
    p.ours->setFlags(AbSocket::kTimeoutOn | 1);
    ASSERT_EQ(1, p.peer.sendAll("a"));
    ASSERT_EQ(1, waitReadable(2000, p.ours.get()));
    char buf[16];
    // This read returns at once because waitReadable has just reported data; only this one read
    // skips the idle wait.
    EXPECT_EQ(1, p.ours->recv(buf, sizeof buf, 0));
    // Nothing more comes: the next read waits its idle time again and gives up (a peer
    // that closes after half a second ends a read that waited without limit).
    std::thread peer([&] {
        sleepMs(500);
        p.peer.halfClose();
    });
    EXPECT_EQ(-1, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
    peer.join();
}

TEST(SocketLayer, CountsUsersAndStartsOnlyOnce) {
    int before = socketUsers();
    // The test process itself holds at least one user of the layer.
    ASSERT_GE(before, 1);
    initSocketLayer(0);
    EXPECT_EQ(before + 1, socketUsers());
    // Cleanup only removes the user added above, so the layer stays up while other users remain.
    socketCleanup();
    EXPECT_EQ(before, socketUsers());
    // Sockets still work: the layer was not cleaned up while users remain.
    auto p = connectedPair<AbSocket>();
    EXPECT_EQ(2, p.ours->writeText("ok"));
}

}  // namespace
