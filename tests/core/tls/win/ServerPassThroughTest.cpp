// The server side of the session handler and the socket's TLS stream, through the
// stand-in security table (Wine has no server side of Schannel): the handler's own work
// with buffers, records and leftovers, against a raw peer that speaks the table's toy
// protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SocketTestKit.h"
#include "core/tls/TlsStatus.h"
#include "core/tls/win/CorvaneSslContext.h"
#include "core/tls/win/CorvaneSslHandlerSchannel.h"
#include "core/tls/win/SecurityInterface.h"
#include "core/tls/win/TlsStartup.h"
#include "support/win/NativeCommand.h"
#include "PassThroughSecurity.h"

namespace {

using namespace tlstest;

// A connected loopback pair: the raw peer is the client of a temporary listener, and the accepted
// socket is wrapped as the socket under test. Members are built in declaration order, so the table
// override is in place before the context is created and stays in place until it is gone.
struct ServerSide {
    nettest::MinuteScope minute{5000};   // a silent peer fails a read in 5 s, not a minute
    SecurityInterfaceOverride table{passThroughSecurityTable()};
    SslContextRef ctx = SslContextRef::adopt(CorvaneSslContextSchannel::create(true));
    nettest::RawSocket peer;
    std::unique_ptr<CV_IPv4Socket> server;

    ServerSide() {
        nettest::RawListener listener;
        // connect completes against the listener's backlog before accept runs, so one thread can
        // set up both ends.
        peer.s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(listener.port);
        sa.sin_addr.s_addr = nettest::loopback();
        ::connect(peer.s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        SOCKET s = ::accept(listener.sock.s, nullptr, nullptr);
        server = std::make_unique<CV_IPv4Socket>(SOCK_STREAM, s, AbSocket::kTimeoutOn | 1);
        // With a 10 s receive timeout, peerRead gives "" rather than blocking forever when the
        // server never answers.
        DWORD t = 10000;
        ::setsockopt(peer.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    }

    // Exactly n bytes from the peer's side ("" on failure).
    std::string peerRead(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            // recv may return fewer bytes than asked, so it loops; a close, error or timeout ends
            // it with "".
            int r = ::recv(peer.s, &out[got], int(n - got), 0);
            if (r <= 0) return "";
            got += size_t(r);
        }
        return out;
    }
    // One toy message (header and payload) from the peer's side.
    std::string peerMessage() {
        std::string h = peerRead(3);
        if (h.size() != 3) return "";
        // Same big-endian length as toyMessage: header 16 00 02 means 2 more bytes are read.
        size_t len = (size_t((unsigned char)h[1]) << 8) | (unsigned char)h[2];
        return h + peerRead(len);
    }
};

// Makes a single recv call; a zero or negative result becomes "<0>" or "<-1>", so a close and an
// error compare as text.
std::string recvText(AbSocket& s) {
    char buf[256];
    int r = s.recv(buf, sizeof buf, 0);
    return r > 0 ? std::string(buf, size_t(r)) : "<" + std::to_string(r) + ">";
}

TEST(TlsServerSide, HandshakeTakesBytesReadAheadAndKeepsTheBytesAfterIt) {
    ServerSide t;
    // A plain line and the client's first message in one write: reading the line leaves
    // the message in the socket's read-ahead buffer.
    ASSERT_GT(t.peer.sendAll("STARTTLS\n" + toyMessage(0x16, "CH")), 0);
    char line[32];
    // "STARTTLS\n" is 9 bytes; the "CH" message from the same write stays in the socket's
    // read-ahead buffer, which the handshake must consume first.
    ASSERT_EQ(9, t.server->readLine(line, sizeof line));
    ASSERT_GT(t.server->bufferedCount(), 0);
    // attachTls blocks until the handshake ends, so the peer's side has to run on its own thread.
    std::thread peer([&] {
        EXPECT_EQ(toyMessage(0x16, "SH"), t.peerMessage());
        // The last handshake message and a record in one write.
        t.peer.sendAll(toyMessage(0x16, "CF") + toyRecord("data1"));
        EXPECT_EQ(toyMessage(0x16, "SF"), t.peerMessage());
    });
    RcString error;
    EXPECT_TRUE(t.server->attachTls(*t.ctx, "ignored.on.the.server.side", &error)) << error.c_str();
    peer.join();
    EXPECT_STREQ(
        "Protocol: TLS1, Cipher: Triple DES 168 bits, Hash: SHA 160 bits, Key exchange: RSA 2048 bits",
        t.server->session()->text());
    // "data1" came in the same write as "CF", so it must already be held after the handshake, with
    // no further socket read needed.
    EXPECT_TRUE(t.server->hasPending());
    EXPECT_EQ("data1", recvText(*t.server));
}

TEST(TlsServerSide, AHandshakeMessageSplitAcrossReadsIsWaitedFor) {
    ServerSide t;
    std::thread peer([&] {
        std::string ch = toyMessage(0x16, "CH");
        // Two bytes are less than the 3-byte header, so takeMessage reports incomplete and the
        // handler must read again.
        t.peer.sendAll(ch.substr(0, 2));
        nettest::sleepMs(200);
        t.peer.sendAll(ch.substr(2));
        EXPECT_EQ(toyMessage(0x16, "SH"), t.peerMessage());
        t.peer.sendAll(toyMessage(0x16, "CF"));
        EXPECT_EQ(toyMessage(0x16, "SF"), t.peerMessage());
    });
    EXPECT_TRUE(t.server->attachTls(*t.ctx, nullptr));
    peer.join();
}

TEST(TlsServerSide, APeerThatClosesBeforeAnyHandshakeDataGivesItsOwnStatus) {
    ServerSide t;
    // Closing the peer makes the handshake's very first read fail.
    t.peer.reset();
    std::unique_ptr<CorvaneSslHandler> h(t.ctx->newHandler());
    EXPECT_FALSE(h->handshake(*t.server, nullptr));
    EXPECT_EQ(tlsstatus::kNoHandshakeData, h->status());
    // A position of 0 means the text starts with that prefix.
    EXPECT_EQ(0u, std::string(h->text().c_str()).find("recv retornou erro "));
}

TEST(TlsServerSide, AFailedHandshakeStepNamesItsStatus) {
    ServerSide t;
    // accept rejects any first payload other than "CH".
    t.peer.sendAll(toyMessage(0x16, "XX"));
    std::unique_ptr<CorvaneSslHandler> h(t.ctx->newHandler());
    EXPECT_FALSE(h->handshake(*t.server, nullptr));
    EXPECT_EQ(uint32_t(SEC_E_ILLEGAL_MESSAGE), h->status());
    EXPECT_STREQ("Erro 80090326 em AcceptSecurityContext", h->text().c_str());
}

// "CH" is already in the socket before the thread starts; the thread reads "SH", sends "CF" and
// reads "SF" while attachTls runs.
struct Established : ServerSide {
    Established() {
        peer.sendAll(toyMessage(0x16, "CH"));
        std::thread p([&] {
            peerMessage();
            peer.sendAll(toyMessage(0x16, "CF"));
            peerMessage();
        });
        ok = server->attachTls(*ctx, nullptr);
        p.join();
    }
    bool ok = false;
};

TEST(TlsServerSide, SendsBecomeRecordsOfAtMost9900Bytes) {
    Established t;
    ASSERT_TRUE(t.ok);
    std::string data(20000, 'd');
    EXPECT_EQ(20000, t.server->send(data.data(), int(data.size()), 0));
    // The 20000 bytes split as 9900 + 9900 + 200, one framed record each.
    const int sizes[] = {9900, 9900, 200};
    for (int size : sizes) EXPECT_EQ(toyRecord(std::string(size_t(size), 'd')), t.peerMessage());
}

TEST(TlsServerSide, RecordsAreReadInLargeBlocksAndDeliveredOneByOne) {
    Established t;
    ASSERT_TRUE(t.ok);
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += toyRecord("record " + std::to_string(i));
    ASSERT_GT(t.peer.sendAll(burst), 0);
    // Lets the whole burst arrive, so each recv below gets exactly one record even though many sit
    // in the same read.
    nettest::sleepMs(100);
    for (int i = 0; i < 20; ++i) EXPECT_EQ("record " + std::to_string(i), recvText(*t.server));
    // Two 5-byte handshake messages (3 header bytes plus 2 payload bytes) give the 10.
    EXPECT_EQ(uint64_t(burst.size()) + 10, t.server->bytesReceived());   // after "CH" and "CF"
}

TEST(TlsServerSide, AnEmptyRecordIsSkippedAndTheCloseGivesZeroAtOnce) {
    Established t;
    ASSERT_TRUE(t.ok);
    // The first record holds only its trailer, so it decrypts to zero data bytes; the 0x15 record
    // makes decrypt return SEC_I_CONTEXT_EXPIRED.
    t.peer.sendAll(toyRecord("") + toyRecord("after") + toyRecord("", 0x15));
    EXPECT_EQ("after", recvText(*t.server));
    EXPECT_EQ("<0>", recvText(*t.server));
    const uint64_t received = t.server->bytesReceived();
    EXPECT_EQ("<0>", recvText(*t.server));
    // The second zero comes from the remembered close, without another socket read.
    EXPECT_EQ(received, t.server->bytesReceived());
    // Nothing went into the peer's stream.
    u_long waiting = 1;
    ::ioctlsocket(t.peer.s, FIONREAD, &waiting);
    // waiting starts at 1 so a failed ioctlsocket cannot pass the check.
    EXPECT_EQ(0u, waiting);
}

TEST(TlsServerSide, ARecordLargerThanTheReceiveAreaResetsInsteadOfOverflowing) {
    Established t;
    ASSERT_TRUE(t.ok);
    // The header declares 0xFFF0, that is 65520 payload bytes.
    std::string header = "\x17\xFF\xF0";
    t.peer.sendAll(header + std::string(0xFFF0, 'o'));
    char buf[64];
    EXPECT_EQ(-1, t.server->recv(buf, sizeof buf, 0));
    EXPECT_EQ(WSAECONNRESET, ::WSAGetLastError());
}

}  // namespace

namespace {

// Handshakes on two connection threads share one context that has no credentials yet.
// The first acquisition lingers until the second handshake has started and for a second
// more, so that a second acquisition at the same time is seen.
std::mutex gAcquireLock;
// Signalled on every acquisition and when the second handshake starts.
std::condition_variable gAcquireSignal;
int gAcquires = 0;
bool gSecondStarted = false;
// Counts FreeCredentialsHandle calls during the test.
std::atomic<int> gFrees{0};

SECURITY_STATUS SEC_ENTRY lingeringAcquire(SEC_CHAR* principal, SEC_CHAR* package,
                                           unsigned long use, void* logonId, void* authData,
                                           SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                           PCredHandle credentials, PTimeStamp expiry) {
    // wait_for below releases this lock while it waits, so the test thread and a second
    // acquisition can get in.
    std::unique_lock<std::mutex> lock(gAcquireLock);
    const int n = ++gAcquires;
    gAcquireSignal.notify_all();
    if (n == 1) {
        // Waits for the second handshake to start and then up to 1 s more, so an acquisition it
        // makes overlaps this one and gets counted.
        gAcquireSignal.wait_for(lock, std::chrono::seconds(10), [] { return gSecondStarted; });
        gAcquireSignal.wait_for(lock, std::chrono::seconds(1), [] { return gAcquires > 1; });
    }
    lock.unlock();
    // Forwarded after unlocking, so the lock is never held across the real acquisition.
    return passThroughSecurityTable()->AcquireCredentialsHandleA(
        principal, package, use, logonId, authData, getKey, getKeyArgument, credentials, expiry);
}

SECURITY_STATUS SEC_ENTRY countedFree(PCredHandle credentials) {
    ++gFrees;
    return passThroughSecurityTable()->FreeCredentialsHandle(credentials);
}

TEST(TlsServerSide, HandshakesSharingAContextAcquireItsCredentialsOnce) {
    ServerSide first;
    ServerSide second;
    // With both peers closed, each handshake gets its credentials and then fails at its first
    // read.
    first.peer.reset();    // both handshakes end at their first read
    second.peer.reset();
    // A copy, so only these two entries are replaced and the rest stay pass-through.
    SecurityFunctionTableA counting = *passThroughSecurityTable();
    counting.AcquireCredentialsHandleA = lingeringAcquire;
    counting.FreeCredentialsHandle = countedFree;
    SecurityInterfaceOverride table{&counting};
    // The globals outlive each test, so they are reset before the handlers run.
    gAcquires = 0;
    gSecondStarted = false;
    gFrees = 0;
    ASSERT_FALSE(static_cast<CorvaneSslContextSchannel&>(*first.ctx).hasCredentials());

    std::unique_ptr<CorvaneSslHandler> a(first.ctx->newHandler());
    // Both handlers come from first.ctx, so they share one context and whatever credentials it
    // ends up holding.
    std::unique_ptr<CorvaneSslHandler> b(first.ctx->newHandler());
    std::thread one([&] { EXPECT_FALSE(a->handshake(*first.server, nullptr)); });
    {
        std::unique_lock<std::mutex> lock(gAcquireLock);
        // Thread two starts only once the first acquisition has begun, while it is still
        // lingering.
        ASSERT_TRUE(gAcquireSignal.wait_for(lock, std::chrono::seconds(10),
                                            [] { return gAcquires > 0; }));
    }
    std::thread two([&] {
        {
            std::lock_guard<std::mutex> lock(gAcquireLock);
            gSecondStarted = true;
        }
        gAcquireSignal.notify_all();
        EXPECT_FALSE(b->handshake(*second.server, nullptr));
    });
    one.join();
    two.join();
    EXPECT_EQ(tlsstatus::kNoHandshakeData, a->status());
    EXPECT_EQ(tlsstatus::kNoHandshakeData, b->status());
    // A single acquisition means the second handshake waited for the first one's credentials or
    // reused them.
    EXPECT_EQ(1, gAcquires);
    EXPECT_EQ(0, gFrees.load());   // nobody's credentials were freed under another handshake
    EXPECT_TRUE(static_cast<CorvaneSslContextSchannel&>(*first.ctx).hasCredentials());
}

TEST(TlsServerSide, TheTcpServicesGetTheirContextsFromThisModule) {
    SecurityInterfaceOverride table{passThroughSecurityTable()};
    ASSERT_TRUE(startTlsProvider());
    const std::string pfx =
        testsupport::windowsPathOf(std::string(CV_TLS_CERTS) + "/leaf-nopass.pfx");
    // Only the call with 2 and the pfx path yields a context; the other argument combinations
    // return null.
    ServerTlsContext* none = makeServerTlsContext(1, "no such subject anywhere");
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(nullptr, makeServerTlsContext(3, "ABC"));
    EXPECT_EQ(nullptr, makeServerTlsContext(7, pfx.c_str()));
    ServerTlsContext* context = makeServerTlsContext(2, pfx.c_str());
    ASSERT_NE(nullptr, context);

    ServerSide t;
    t.peer.sendAll(toyMessage(0x16, "CH"));
    std::thread peer([&] {
        EXPECT_EQ(toyMessage(0x16, "SH"), t.peerMessage());
        t.peer.sendAll(toyMessage(0x16, "CF"));
        EXPECT_EQ(toyMessage(0x16, "SF"), t.peerMessage());
    });
    RcString error;
    EXPECT_TRUE(context->startServer(*t.server, error)) << error.c_str();
    peer.join();
    EXPECT_TRUE(t.server->hasSession());

    // The factory's context also reports a closed peer through the recv error text.
    ServerSide closed;
    closed.peer.reset();
    EXPECT_FALSE(context->startServer(*closed.server, error));
    EXPECT_EQ(0u, std::string(error.c_str()).find("recv retornou erro "));
    context->release();
    // Unsets the factory so later tests do not use it.
    setServerTlsContextFactory(nullptr);
}

}  // namespace

namespace {

TEST(TlsClientSide, AServerAskingForACertificateIsAnsweredWithTheSameInput) {
    ServerSide t;   // the stand-in table, with the raw peer as the server this time
    SslContextRef client = SslContextRef::adopt(CorvaneSslContextSchannel::create(false));
    std::thread peer([&] {
        EXPECT_EQ(toyMessage(0x16, "CH"), t.peerMessage());
        // initialize answers "SC" with incomplete credentials first, so the handler must call
        // again with the same input before "CF" is sent.
        t.peer.sendAll(toyMessage(0x16, "SC"));
        EXPECT_EQ(toyMessage(0x16, "CF"), t.peerMessage());
        // "hello" arrives in the same write as "SF", so it is held as leftover once the handshake
        // ends.
        t.peer.sendAll(toyMessage(0x16, "SF") + toyRecord("hello"));
    });
    RcString error;
    EXPECT_TRUE(t.server->attachTls(*client, "peer.name", &error)) << error.c_str();
    peer.join();
    EXPECT_EQ("hello", recvText(*t.server));
}

}  // namespace
