// Client sessions under Wine's Schannel against native peers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/tls/TlsStatus.h"
#include "core/tls/win/CorvaneSslHandlerSchannel.h"
#include "core/tls/win/TlsSocketSession.h"
#include "TlsPeers.h"
#include "TrustedRoot.h"
#include "core/tls/win/CorvaneCertificate.h"

namespace {

using namespace tlstest;

// A client session over the Python peer playing a scenario.
class TlsClient : public ::testing::Test {
protected:
    // Connects the Python peer for the scenario and attaches a client TLS session over the
    // fixture's context. On either failure it records a non-fatal failure and returns null, so
    // each caller's ASSERT_TRUE(sock) ends the test.
    std::unique_ptr<CV_IPv4Socket> session(const char* scenario, const std::string& arg = "") {
        auto sock = pythonPeer(scenario, arg);
        if (!sock) {
            ADD_FAILURE() << "no connection from the peer";
            return nullptr;
        }
        RcString error;
        if (!sock->attachTls(*ctx, "localhost", &error)) {
            ADD_FAILURE() << error.c_str();
            return nullptr;
        }
        return sock;
    }

    // Lives as long as the test, keeping the shortened minute of kTestTimeoutFlags in force.
    // Declared before ctx, it is built before the context and destroyed after it.
    ShortMinute minute;
    // Each test gets a fresh context holding one reference of its own.
    SslContextRef ctx = clientContext();
};

// Makes one recv of up to `size` bytes and returns what arrived. A zero or negative result comes
// back in angle brackets, so a close compares as "<0>".
std::string recvText(AbSocket& s, int size = 4096) {
    std::string buf(size_t(size), '\0');
    int r = s.recv(&buf[0], size, 0);
    return r > 0 ? buf.substr(0, size_t(r)) : "<" + std::to_string(r) + ">";
}

TEST_F(TlsClient, HandshakeWithAPythonServerCarriesDataBothWays) {
    auto sock = session("echo");
    ASSERT_TRUE(sock);
    ASSERT_TRUE(sock->hasSession());
    EXPECT_EQ(0, std::string(sock->session()->text()).find("Protocol: ")) << sock->session()->text();
    EXPECT_EQ(11, sock->writeText("hello tls\r\n"));
    char line[64];
    EXPECT_EQ(11, sock->readLine(line, sizeof line));
    EXPECT_STREQ("hello tls\r\n", line);
    // One reference is the fixture's ctx; the second belongs to the attached session's handler.
    EXPECT_EQ(2, ctx->refCount());   // the session's handler holds the context
}

TEST_F(TlsClient, TwoRecordsInOneWriteAreDeliveredByTwoReadsWithoutANetworkRead) {
    auto sock = session("two-records");
    ASSERT_TRUE(sock);
    EXPECT_EQ("first", recvText(*sock));
    // bytesReceived counts bytes read from the network. If it is unchanged after the next recv,
    // the second record was served from bytes already buffered.
    const uint64_t received = sock->bytesReceived();
    EXPECT_TRUE(sock->hasPending());
    EXPECT_EQ("second", recvText(*sock));
    EXPECT_EQ(received, sock->bytesReceived());
    EXPECT_EQ(2, sock->send("ok", 2, 0));
}

// The peer cuts one record across several TCP writes; the session must gather them before
// decrypting.
TEST_F(TlsClient, ARecordSplitAcrossReadsArrivesWhole) {
    auto sock = session("split");
    ASSERT_TRUE(sock);
    EXPECT_EQ("split-record", recvText(*sock));
    EXPECT_EQ(2, sock->send("ok", 2, 0));
}

TEST_F(TlsClient, BytesThatCameWithTheHandshakesLastFlightAreNotLost) {
    auto sock = session("with-finished");
    ASSERT_TRUE(sock);
    // The application data sent together with the peer's last handshake flight must already be
    // pending when attachTls returns.
    EXPECT_TRUE(sock->hasPending());
    EXPECT_EQ("early", recvText(*sock));
    EXPECT_EQ(4, sock->send("more", 4, 0));
    EXPECT_EQ("more", recvText(*sock));
}

TEST_F(TlsClient, ThePeersCloseNotifyGivesZeroWithoutWaitingForTheConnectionToEnd) {
    // The argument keeps the peer's TCP connection open for 8 seconds after its close_notify. Both
    // reads must return 0 well before that, and the second shows the end is sticky.
    auto sock = session("close-notify", "8");
    ASSERT_TRUE(sock);
    EXPECT_EQ("bye", recvText(*sock));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("<0>", recvText(*sock));
    EXPECT_EQ("<0>", recvText(*sock));
    EXPECT_LT(nettest::msSince(start), 4000);   // the peer keeps TCP open for 8 s
}

TEST_F(TlsClient, APeerThatClosesBeforeAnyHandshakeDataFailsWithItsOwnStatus) {
    auto sock = pythonPeer("close-early");
    ASSERT_TRUE(sock);
    // The handshake is driven directly first, to see the handler's status and text. The same
    // failure is then driven through attachTls, to see the error text reach the caller and no
    // session left on the socket.
    std::unique_ptr<CorvaneSslHandler> handler(ctx->newHandler());
    EXPECT_FALSE(handler->handshake(*sock, "localhost"));
    EXPECT_EQ(tlsstatus::kNoHandshakeData, handler->status());
    EXPECT_EQ(0, std::string(handler->text().c_str()).find("recv retornou erro "))
        << handler->text().c_str();

    auto again = pythonPeer("close-early");
    ASSERT_TRUE(again);
    RcString error;
    EXPECT_FALSE(again->attachTls(*ctx, "localhost", &error));
    EXPECT_FALSE(again->hasSession());
    EXPECT_EQ(0, std::string(error.c_str()).find("recv retornou erro ")) << error.c_str();
}

TEST_F(TlsClient, SendsOfTwentyThousandBytesBecomeRecordsOfAtMost9900) {
    auto sock = session("record-sizes", "20000");
    ASSERT_TRUE(sock);
    std::string data(20000, 'r');
    EXPECT_EQ(20000, sock->send(data.data(), int(data.size()), 0));
    char line[64];
    EXPECT_GT(sock->readLine(line, sizeof line), 0);
    // The peer reports the plaintext length of each record it received: 9900 + 9900 + 200 = 20000.
    EXPECT_STREQ("9900,9900,200\n", line);
}

TEST_F(TlsClient, OpensslServerAnswersThroughTheSession) {
    // A free port for s_server: bound by us, then let go.
    nettest::RawListener probe;
    const uint16_t port = probe.port;
    // The probe's socket is closed so that s_server can bind the port just found free.
    probe.sock.reset();
    std::string cmd = "exec timeout 30 openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                      " -cert " + certPath("leaf.pem") + " -key " + certPath("leaf.key") +
                      " -naccept 1 -rev -quiet >>" + std::string(CV_BINARY_DIR) +
                      "/tls_peer.log 2>&1 </dev/null";
    // With -rev, s_server answers each line reversed, so "corvane\n" comes back as "enavroc\n".
    ASSERT_TRUE(testsupport::startNativeCommand(cmd, CV_BINARY_DIR));
    CV_IPv4Socket sock(SOCK_STREAM, 0, kTestTimeoutFlags);
    bool connected = false;
    // s_server starts asynchronously, so connecting is retried up to 100 times, 100 ms apart:
    // about ten seconds.
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = sock.connect(nettest::loopback(), port);
        if (!connected) nettest::sleepMs(100);
    }
    ASSERT_TRUE(connected);
    RcString error;
    ASSERT_TRUE(sock.attachTls(*ctx, "localhost", &error)) << error.c_str();
    EXPECT_EQ(8, sock.writeText("corvane\n"));
    char line[64] = {};
    ASSERT_GT(sock.readLine(line, sizeof line), 0);
    EXPECT_STREQ("enavroc\n", line);
}

// A socket that counts its network reads.
class CountingSocket : public CV_IPv4Socket {
public:
    using CV_IPv4Socket::CV_IPv4Socket;
    // Runs after every network read. The first call always sets smallestAsk, since 0 means no read
    // has been seen yet.
    void afterRecv(char* buffer, int length, int result) override {
        ++reads;
        if (smallestAsk == 0 || length < smallestAsk) smallestAsk = length;
        CV_IPv4Socket::afterRecv(buffer, length, result);
    }
    int reads = 0;
    int smallestAsk = 0;   // the smallest length a network read asked for
};

TEST_F(TlsClient, RecordsThatArriveTogetherAreReadInFewNetworkCalls) {
    auto accepted = pythonPeer("source", "1048576");
    ASSERT_TRUE(accepted);
    // The accepted connection's handle moves into a CountingSocket, so every read of the session
    // passes through the counting hook.
    CountingSocket sock(SOCK_STREAM, accepted->detach(), kTestTimeoutFlags);
    ASSERT_TRUE(sock.attachTls(*ctx, "localhost"));
    // Reset after the handshake, so only application-data reads are measured.
    sock.reads = 0;
    sock.smallestAsk = 0;
    std::string buf(65536, '\0');
    size_t got = 0;
    // Reads 1048576 bytes in 64 KiB requests; every recv must return data.
    while (got < 1048576) {
        int r = sock.recv(&buf[0], int(buf.size()), 0);
        ASSERT_GT(r, 0);
        got += size_t(r);
    }
    // Every network call asks for a whole block, not for the room of one record, so
    // records that arrived together come in one call however the peer's writes were cut.
    EXPECT_GT(sock.reads, 0);
    EXPECT_EQ(TlsInbound::kBlock, sock.smallestAsk) << sock.reads;
}

TEST_F(TlsClient, ThePeersCertificateIsVerifiedAndHandedOut) {
    // Kept alive for the whole test so that verification trusts the test CA that signed the peer's
    // certificate.
    TrustedRoot root;
    ASSERT_TRUE(root.ok());
    auto sock = pythonPeer("echo");
    ASSERT_TRUE(sock);
    std::unique_ptr<CorvaneSslHandler> handler(ctx->newHandler());
    ASSERT_TRUE(handler->handshake(*sock, "localhost")) << handler->text().c_str();
    // A matching host name verifies with 0; any other name must give the nonzero result shown.
    EXPECT_EQ(0u, handler->verifyPeer("localhost", 0x80)) << handler->text().c_str();
    EXPECT_EQ(0x800B010Fu, handler->verifyPeer("other.example", 0x80));
    std::unique_ptr<CorvaneCertificate> peer(handler->remoteCertificate());
    ASSERT_TRUE(peer);
    auto d = peer->details();
    ASSERT_TRUE(d);
    EXPECT_STREQ("localhost", d->subjectCN.c_str());
    // Closing the context drops the peer's certificate. A later verifyPeer fails, and the
    // handler's text then begins with "Erro 0x".
    handler->closeContext();
    EXPECT_EQ(nullptr, handler->remoteCertificate());
    EXPECT_EQ(0u, std::string(handler->text().c_str()).find("Erro 0x"));
    EXPECT_NE(0u, handler->verifyPeer("localhost", 0x80));
    EXPECT_EQ(0u, std::string(handler->text().c_str()).find("Erro 0x"));
}

}  // namespace
