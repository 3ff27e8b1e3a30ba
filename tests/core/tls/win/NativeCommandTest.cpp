// Native peers are started from the tests through the launcher of support/win: whatever
// Wine hands back for a Unix program, starting one leaves the test's own handles open.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "support/win/NativeCommand.h"

namespace {

bool isOpenSocket(SOCKET s) {
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

class NativeCommand : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data_), 0); }
    void TearDown() override { ::WSACleanup(); }

private:
    WSADATA data_;
};

}  // namespace

// As seen under Wine for a Unix program: no process handle, and a thread handle value that
// belonged to nothing of Wine's any more but to the caller's newest socket.
TEST_F(NativeCommand, AStaleThreadHandleWithoutProcessHandleIsLeftAlone) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    PROCESS_INFORMATION pi = {};
    pi.hThread = reinterpret_cast<HANDLE>(s);
    testsupport::closeStartedHandles(pi);
    EXPECT_TRUE(isOpenSocket(s));
    ::closesocket(s);
}

TEST_F(NativeCommand, StartingUnixProgramsLeavesTheCallersSocketsOpen) {
    for (int i = 0; i < 4; ++i) {
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_TRUE(testsupport::startNativeCommand("exec true", CV_BINARY_DIR));
        EXPECT_TRUE(isOpenSocket(s)) << "start " << i;
        ::closesocket(s);
    }
}
