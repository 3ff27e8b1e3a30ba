// The FastCGI program pool: its limit, the 200 uses of an instance, the wait for a free
// instance and its end, dead programs replaced, the pool emptied under a running request,
// and what a started program inherits. Partly on the pool alone, partly through the
// server with the test responder (which reports its process id and uses).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <aclapi.h>

#include "HttpsrvWorld.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "support/TestWait.h"
#include "support/win/TestSockets.h"

using namespace httptest;

namespace {

const RcString kProgram("program-that-is-never-started");

int usesIn(const std::string& reply) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("uses=(\\d+)"))) return -1;
    return std::stoi(m[1].str());
}

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A request that went well gives its instance back reusable.
void releaseGood(FastCgiPool& pool, FastCgiInstance* instance) {
    instance->reusable = true;
    pool.releaseInstance(instance);
}

TEST(FastCgiPool, AnInstanceServes200RequestsAndTheNextRequestGetsANewOne) {
    FastCgiPool pool;
    pool.addApplication(kProgram, 2);
    FastCgiInstance* first = pool.acquireInstance(kProgram);
    ASSERT_NE(first, nullptr);
    releaseGood(pool, first);
    for (int i = 2; i <= FastCgiPool::kRequestsPerInstance; ++i) {
        FastCgiInstance* again = pool.acquireInstance(kProgram);
        ASSERT_EQ(again, first) << "request " << i;
        ASSERT_EQ(again->uses, i - 1);
        releaseGood(pool, again);
    }
    // The 200th release ended it.
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_EQ(pool.runningCount(kProgram.c_str()), 0);
    FastCgiInstance* fresh = pool.acquireInstance(kProgram);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->uses, 0);
    EXPECT_EQ(pool.runningCount(kProgram.c_str()), 1);
    pool.releaseInstance(fresh);
}

TEST(FastCgiPool, AtItsLimitARequestWaitsForAReleasedInstanceAndReusesIt) {
    FastCgiPool pool;
    pool.addApplication(kProgram, 2);
    FastCgiInstance* a = pool.acquireInstance(kProgram);
    FastCgiInstance* b = pool.acquireInstance(kProgram);
    ASSERT_TRUE(a && b);
    std::atomic<FastCgiInstance*> third{nullptr};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiting([&] { third = pool.acquireInstance(kProgram); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(third.load(), nullptr);
    releaseGood(pool, a);
    waiting.join();
    EXPECT_EQ(third.load(), a);
    EXPECT_GE(msSince(start), 400);
    EXPECT_EQ(pool.runningCount(kProgram.c_str()), 2);
    pool.releaseInstance(b);
    pool.releaseInstance(third);
}

TEST(FastCgiPool, NoFreeInstanceWithinTheWaitGivesNone) {
    FastCgiPool pool;
    pool.setAcquireTimeoutForTests(500);
    pool.addApplication(kProgram, 1);
    FastCgiInstance* busy = pool.acquireInstance(kProgram);
    ASSERT_NE(busy, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.acquireInstance(kProgram), nullptr);
    EXPECT_GE(msSince(start), 500);
    EXPECT_LT(msSince(start), 5000);
    // A program no row names never has an instance.
    EXPECT_EQ(pool.acquireInstance(RcString("another program")), nullptr);
    pool.releaseInstance(busy);
}

TEST(FastCgiPool, TwoRowsWithOneProgramShareTheFirstRowsLimit) {
    FastCgiPool pool;
    pool.setAcquireTimeoutForTests(200);
    pool.addApplication(kProgram, 1);
    pool.addApplication(kProgram, 5);
    FastCgiInstance* only = pool.acquireInstance(kProgram);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(pool.acquireInstance(kProgram), nullptr);
    pool.releaseInstance(only);
}

TEST(FastCgiPool, AnInstanceBusyWhileThePoolIsEmptiedIsEndedWhenReleased) {
    FastCgiPool pool;
    pool.addApplication(kProgram, 2);
    FastCgiInstance* busy = pool.acquireInstance(kProgram);
    FastCgiInstance* idle = pool.acquireInstance(kProgram);
    releaseGood(pool, idle);
    ASSERT_EQ(pool.idleCount(), 1);
    pool.emptyPool();
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_EQ(pool.busyCount(), 1);
    releaseGood(pool, busy);
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_EQ(pool.busyCount(), 0);
}

TEST(FastCgiPool, AStartedProgramThatDiedWhileIdleIsReplacedByANewInstance) {
    HttpWorld world;   // the data directory of the track file
    FastCgiPool pool;
    const RcString program(probePath("httpsrv_fastcgi_probe.exe").c_str());
    pool.addApplication(program, 1);
    FastCgiInstance* instance = pool.acquireInstance(program);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(pool.startInstance(instance)) << ::GetLastError();
    const HANDLE process = instance->process.get();
    ASSERT_NE(process, nullptr);
    releaseGood(pool, instance);
    ASSERT_TRUE(::TerminateProcess(process, 7));
    ASSERT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
    FastCgiInstance* replacement = pool.acquireInstance(program);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->uses, 0);
    EXPECT_FALSE(replacement->process);
    EXPECT_EQ(pool.runningCount(program.c_str()), 1);
    EXPECT_EQ(pool.idleCount(), 0);
    pool.releaseInstance(replacement);
}

class FastCgiThroughServer : public ::testing::Test {
protected:
    void start(int threads) {
        world.put("x.fcgi", "");
        HttpsrvConfig* config = world.newConfig(server);
        HttpWorld::addProbes(*config, threads);
        ASSERT_TRUE(world.start(server, config));
    }
    std::string get(const std::string& target) {
        return roundTrip(world.port, "GET /" + target + " HTTP/1.0\r\n\r\n");
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(FastCgiThroughServer, TheProgramIsEndedAfterIts200thRequestAndANewOneServesThe201st) {
    start(1);
    const std::string first = get("x.fcgi");
    const unsigned long pid = pidIn(first);
    ASSERT_NE(pid, 0u) << first;
    std::string reply;
    for (int i = 2; i <= FastCgiPool::kRequestsPerInstance; ++i) {
        reply = get("x.fcgi");
        ASSERT_EQ(pidIn(reply), pid) << "request " << i << ": " << reply;
    }
    EXPECT_EQ(usesIn(reply), 200);
    HANDLE old = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    const std::string next = get("x.fcgi");
    EXPECT_NE(pidIn(next), 0u) << next;
    EXPECT_NE(pidIn(next), pid);
    EXPECT_EQ(usesIn(next), 1);
    if (old) {
        EXPECT_EQ(::WaitForSingleObject(old, 5000), WAIT_OBJECT_0) << "the used-up program still runs";
        ::CloseHandle(old);
    }
}

TEST_F(FastCgiThroughServer, NoFreeInstanceWithinTheWaitAnswersTheErrorPage) {
    start(1);
    server.fastCgiPool().setAcquireTimeoutForTests(300);
    HttpClient holder(world.port);
    ASSERT_TRUE(holder.send("GET /x.fcgi?slow HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.fastCgiPool().busyCount() == 1; }, 5000));
    const std::string reply = get("x.fcgi?hello");
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 Request follows");
    EXPECT_NE(reply.find("Nenhuma instância disponível após 30 segundos de timeout"), std::string::npos) << reply;
    EXPECT_TRUE(world.waitForLog("Nenhuma instância disponível após 30 segundos de timeout"));
    EXPECT_NE(holder.readToClose().find("pid="), std::string::npos);
}

TEST_F(FastCgiThroughServer, AProgramThatDiedIsReplacedOnTheNextRequest) {
    start(1);
    const unsigned long pid = pidIn(get("x.fcgi"));
    ASSERT_NE(pid, 0u);
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(::TerminateProcess(p, 9));
    ASSERT_EQ(::WaitForSingleObject(p, 5000), WAIT_OBJECT_0);
    ::CloseHandle(p);
    const std::string reply = get("x.fcgi");
    EXPECT_NE(pidIn(reply), 0u) << reply;
    EXPECT_NE(pidIn(reply), pid);
    EXPECT_EQ(server.fastCgiPool().runningCount(probePath("httpsrv_fastcgi_probe.exe").c_str()), 1);
}

TEST_F(FastCgiThroughServer, ARefusedConfigurationLeavesTheRunningProgramsAndTheirPoolAlone) {
    start(1);
    server.fastCgiPool().setAcquireTimeoutForTests(500);
    const unsigned long pid = pidIn(get("x.fcgi"));
    ASSERT_NE(pid, 0u);
    HttpsrvConfig* refused = world.newConfig(server);
    refused->port = 70000;
    HttpWorld::addExtension(*refused, ".other", "fastcgi:C:\\elsewhere\\other.exe");
    RcString error;
    EXPECT_FALSE(server.setParams(refused, error));
    refused->release();
    EXPECT_EQ(pidIn(get("x.fcgi")), pid) << "the program of the configuration in force was ended";
}

std::string valueText(unsigned long long value) { return std::to_string(value); }

TEST_F(FastCgiThroughServer, TheProgramInheritsItsListeningPipeAndNoOtherHandle) {
    start(1);
    // Inheritable handles that other code of this process made: a socket and a pipe.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    sockaddr_in at{};
    SOCKET listener = testsupport::listenOnLoopback(at, 1);
    ASSERT_TRUE(::SetHandleInformation(reinterpret_cast<HANDLE>(listener), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    const std::string socketValue = valueText(listener);
    const std::string pipeValue = valueText(reinterpret_cast<uintptr_t>(writeEnd));
    // The program starts for this request and reports what the values are in it.
    const std::string reply = get("x.fcgi?handles=" + socketValue + "," + pipeValue);
    EXPECT_EQ(bodyOf(reply), socketValue + "=none " + pipeValue + "=none") << reply;
    // No copy of the write end lives on in the program: with ours closed, the pipe is broken.
    ::CloseHandle(writeEnd);
    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(available, 0u);
    ::CloseHandle(readEnd);
    ::closesocket(listener);
}

TEST_F(FastCgiThroughServer, TheProgramAcceptsOnAPipeNotOnALoopbackSocket) {
    start(1);
    // What the program accepts on, told by the program itself: a loopback port is open to
    // every local process.
    EXPECT_EQ(bodyOf(get("x.fcgi?listener")), "pipe");
}

TEST_F(FastCgiThroughServer, TheProgramsPipeHasAnUnpredictableNameOneInstanceAndTheServicesAccountAlone) {
    start(1);
    ASSERT_NE(pidIn(get("x.fcgi")), 0u);
    const RcString program(probePath("httpsrv_fastcgi_probe.exe").c_str());
    std::string names[2];
    for (std::string& name : names) {
        FastCgiInstance* instance = server.fastCgiPool().acquireInstance(program);
        ASSERT_NE(instance, nullptr);
        // The first is the program that served the request; the second starts now.
        if (!instance->pipe) {
            ASSERT_TRUE(server.fastCgiPool().startInstance(instance)) << ::GetLastError();
        }
        name = instance->pipeName;
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\\\\\.\\pipe\\cv-httpsrv-fcgi-[0-9a-f]{32})"))) << name;
        // The one instance is taken: a client that comes next is refused.
        HANDLE other = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
        // Its access list names the service's account and nothing else.
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(::GetSecurityInfo(instance->pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr);
        EXPECT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, 0, &ace));
        EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        HANDLE token = nullptr;
        ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
        unsigned char user[256];
        DWORD size = sizeof user;
        EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
        ::CloseHandle(token);
        EXPECT_TRUE(::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                               reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
        ::LocalFree(descriptor);
        // The next program gets a pipe of another name.
        instance->reusable = false;
        server.fastCgiPool().releaseInstance(instance);
    }
    EXPECT_NE(names[0], names[1]);
}

}  // namespace
