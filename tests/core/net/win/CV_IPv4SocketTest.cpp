/*
 * Tests CV_IPv4Socket over loopback pairs from connectedPair without a type argument, covering its
 * bounded name fields, setFlags keeping the non-blocking bit, the last-transfer time, its identity
 * and create, and readTextLine with its length limit and character check. The check is switched
 * through the enable reader that CidScope installs for one block. The tests then run AbSocketSsl
 * with and without an attached session, and ShoutingSession shows by its counters and by the
 * upper-cased output that sends and receives went through the session.
 */
#include "core/net/win/CV_IPv4Socket.h"

#include <gtest/gtest.h>

#include <ctime>

#include "SocketTestKit.h"
#include "core/net/NetworkCid.h"

using namespace nettest;

namespace {

// These two functions act as EnableCidReader callbacks that report the switch as off or on.
int cidOff() { return 0; }
int cidOn() { return 1; }

struct CidScope {
    explicit CidScope(EnableCidReader r) { setEnableCidReader(r); }
    // The reader is reset to nullptr on leaving the block, so later reads go back to the default
    // configuration.
    ~CidScope() { setEnableCidReader(nullptr); }
};

TEST(CV_IPv4Socket, NamesAreCutToTheirFields) {
    CV_IPv4Socket s;
    EXPECT_STREQ("", s.userName());
    EXPECT_STREQ("", s.serviceName());
    std::string user(100, 'u');
    s.setUserName(user.c_str());
    // The user name is cut to 63 characters and the service name to 255; a null pointer gives an
    // empty name.
    EXPECT_EQ(std::string(63, 'u'), s.userName());
    std::string service(300, 's');
    s.setServiceName(service.c_str());
    EXPECT_EQ(std::string(255, 's'), s.serviceName());
    s.setUserName("admin");
    EXPECT_STREQ("admin", s.userName());
    s.setUserName(nullptr);
    EXPECT_STREQ("", s.userName());
}

TEST(CV_IPv4Socket, SetFlagsKeepsTheNonBlockingBit) {
    auto p = connectedPair();
    ASSERT_TRUE(p.ours->setNonBlocking(true));
    // setFlags(0) still leaves kNonBlocking set, so the flags and the socket's mode stay in
    // agreement.
    p.ours->setFlags(0);
    EXPECT_EQ(AbSocket::kNonBlocking, p.ours->flags());
    EXPECT_TRUE(p.ours->isNonBlocking());
    p.ours->setFlags(AbSocket::kTimeoutOn | 4);
    EXPECT_EQ(AbSocket::kNonBlocking | AbSocket::kTimeoutOn | 4, p.ours->flags());
    CV_IPv4Socket blocking;
    blocking.setFlags(AbSocket::kTimeoutOn);
    // On a blocking socket, the flags read back exactly as they were set.
    EXPECT_EQ(AbSocket::kTimeoutOn, blocking.flags());
}

TEST(CV_IPv4Socket, LastTransferTimeMovesOnReadsAndWrites) {
    auto p = connectedPair();
    EXPECT_EQ(0u, p.ours->lastTransferTime());
    uint32_t now = uint32_t(std::time(nullptr));
    ASSERT_EQ(4, p.ours->writeText("ping"));
    EXPECT_GE(p.ours->lastTransferTime(), now);
    // Setting the time to 1 puts it below now, so the check after the read proves that the read
    // moved it.
    p.ours->setLastTransferTime(1);
    ASSERT_EQ(4, p.peer.sendAll("pong"));
    char buf[8];
    ASSERT_EQ(4, p.ours->readBuffered(buf, sizeof buf));
    EXPECT_GE(p.ours->lastTransferTime(), now);
    // A receive that times out is an attempt as well.
    p.ours->setLastTransferTime(1);
    p.ours->setFlags(AbSocket::kTimeoutOn);
    // kTimeoutOn with zero minutes fails at once, yet the attempt still updates the time.
    EXPECT_EQ(-1, p.ours->recv(buf, sizeof buf, 0));
    EXPECT_GE(p.ours->lastTransferTime(), now);
}

TEST(CV_IPv4Socket, IdentityOwnerAndOption) {
    CV_IPv4Socket s;
    EXPECT_STREQ("CV_IPv4Socket", s.className());
    EXPECT_EQ(nullptr, s.connection());
    // The pointer is only stored and compared, never used as a Connection.
    auto* fakeOwner = reinterpret_cast<Connection*>(&s);
    s.setConnection(fakeOwner);
    EXPECT_EQ(fakeOwner, s.connection());
    s.setOption(7);
    EXPECT_EQ(7, s.option());
    // create makes a socket of the same class with the flags given.
    std::unique_ptr<AbSocket> made(s.create(SOCK_STREAM, 0, 0x85));
    EXPECT_STREQ("CV_IPv4Socket", made->className());
    EXPECT_EQ(0x85u, made->flags());
    EXPECT_TRUE(made->isReady());
}

TEST(CV_IPv4Socket, ReadTextLineOverTheSocketFollowsLimitAndCharacterCheck) {
    auto p = connectedPair();
    std::thread peer([&] {
        p.peer.sendAll("GET\r\n");
        sleepMs(20);
        p.peer.sendAll("caf\xE9\r\n");
        sleepMs(20);
        p.peer.sendAll("caf\xE9\r\n");
        sleepMs(20);
        p.peer.sendAll("caf\xE9\r\n");
        sleepMs(20);
        p.peer.sendAll(std::string(20, 'x') + "\r\n");
        p.peer.halfClose();
    });
    RcString line;
    EXPECT_EQ(5, p.ours->readTextLine(line, 10, 0));
    EXPECT_STREQ("GET\r\n", line.c_str());
    // The three identical lines are taken by three calls: the default configuration rejects the
    // 0xE9 byte with -3 but still consumes that line, and the next two calls accept their copies
    // with the reader on or off.
    EXPECT_EQ(-3, p.ours->readTextLine(line, 100, 0));   // default configuration checks
    {
        CidScope on(&cidOn);
        EXPECT_EQ(6, p.ours->readTextLine(line, 100, 1));
    }
    {
        CidScope off(&cidOff);
        EXPECT_EQ(6, p.ours->readTextLine(line, 100, 0));
        EXPECT_STREQ("caf\xE9\r\n", line.c_str());
    }
    // The 22-byte line of x's and CRLF is over the limit of 10, which gives -2.
    EXPECT_EQ(-2, p.ours->readTextLine(line, 10, 0));
    EXPECT_EQ(-1, p.ours->readTextLine(line, -1, 0));
    peer.join();
}

TEST(CV_IPv4Socket, ReadTextLineAtEndOfStreamGivesZeroAndAnEmptyString) {
    auto p = connectedPair();
    p.peer.halfClose();
    RcString line("old");
    // At end of stream the call returns 0 and empties the string it was given, even with a limit
    // of 0.
    EXPECT_EQ(0, p.ours->readTextLine(line, 0, 0));
    EXPECT_TRUE(line.isEmpty());
}

// A stand-in TLS session that upper-cases what it sends and counts calls.
class ShoutingSession : public SocketTlsSession {
public:
    bool handshake(AbSocketSsl&, const char*) override { return true; }
    const char* text() const override { return ""; }
    // Counts the call, upper-cases a copy and hands it to rawSend with the original length, so the
    // peer reading "QUIET" shows that writeText took this path.
    int send(AbSocketSsl& s, const char* buffer, int length) override {
        ++sends;
        std::string up(buffer, size_t(length));
        for (char& c : up) c = char(toupper((unsigned char)c));
        return s.rawSend(up.data(), length, 0);
    }
    int recv(AbSocketSsl& s, char* buffer, int length) override {
        ++recvs;
        return s.rawRecv(buffer, length, 0);
    }
    bool hasPending() const override { return false; }
    int sends = 0;
    int recvs = 0;
};

TEST(AbSocketSsl, WithoutSessionEveryOperationIsThePlainSocket) {
    auto p = connectedPair<AbSocketSsl>();
    EXPECT_STREQ("AbSocketSsl", p.ours->className());
    EXPECT_FALSE(p.ours->hasSession());
    EXPECT_EQ(5, p.ours->writeText("plain"));
    ASSERT_EQ(3, p.peer.sendAll("ok\n"));
    char line[16];
    EXPECT_EQ(3, p.ours->readLine(line, sizeof line));
    EXPECT_STREQ("ok\n", line);
    std::unique_ptr<AbSocket> made(p.ours->create(SOCK_STREAM, 0, 0));
    EXPECT_STREQ("AbSocketSsl", made->className());
    p.ours->close(false);
    EXPECT_EQ("plain", p.peer.readToEnd(2000));
}

TEST(AbSocketSsl, AttachedSessionCarriesTheSameCalls) {
    auto p = connectedPair<AbSocketSsl>();
    auto session = std::make_unique<ShoutingSession>();
    ShoutingSession* seen = session.get();
    p.ours->attachSession(std::move(session));
    EXPECT_EQ(5, p.ours->writeText("quiet"));
    ASSERT_EQ(3, p.peer.sendAll("ok\n"));
    char line[16];
    EXPECT_EQ(3, p.ours->readLine(line, sizeof line));
    // One writeText and one readLine of "ok\n" each make exactly one call into the session.
    EXPECT_EQ(1, seen->sends);
    EXPECT_EQ(1, seen->recvs);
    p.ours->close(false);
    EXPECT_EQ("QUIET", p.peer.readToEnd(2000));
}

}  // namespace
