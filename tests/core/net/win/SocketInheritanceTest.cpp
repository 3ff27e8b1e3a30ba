// Sockets and child processes: a child started by ChildProcess holds none of this
// process's sockets, whether AbSocket made them or other code did. The probe child reports
// which of the handle values it is given are sockets in it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestKit.h"
#include "core/sys/win/ChildProcess.h"
#include "core/sys/win/Handles.h"
#include "support/TestFiles.h"
#include "support/win/TestProcess.h"

using namespace nettest;

namespace {

const std::string kProbe = testsupport::windowsPath(SOCKET_PROBE_PROG);

std::string valueText(SOCKET s) { return std::to_string(static_cast<unsigned long long>(s)); }

std::string readAll(HANDLE pipe) {
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

// Sockets opened and accepted by AbSocket on two threads until stopped.
class SocketChurn {
public:
    static constexpr size_t kMostSockets = 400;

    SocketChurn() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = loopback();
        EXPECT_TRUE(listener_.listen(0, &at));
        port_ = ntohs(at.sin_port);
        listenerValue_ = listener_.handle();
        acceptor_ = std::thread([this] {
            while (AbSocket* accepted = listener_.accept(nullptr, 0)) keep(accepted);
        });
        connector_ = std::thread([this] {
            while (!stop_ && count() < kMostSockets) {
                auto client = std::make_unique<AbSocket>();
                if (!client->connect(loopback(), port_)) break;
                keep(client.release());
            }
        });
    }
    ~SocketChurn() { stop(); }

    void stop() {
        stop_ = true;
        if (connector_.joinable()) connector_.join();
        listener_.close(false);   // ends the accept loop within a tick
        if (acceptor_.joinable()) acceptor_.join();
    }
    // Every socket value made so far (kept open, so no value stands for two sockets).
    std::string values() {
        std::lock_guard<std::mutex> lock(lock_);
        std::string text = valueText(listenerValue_);
        for (const auto& s : sockets_) text += " " + valueText(s->handle());
        return text;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(lock_);
        return sockets_.size();
    }

private:
    void keep(AbSocket* s) {
        std::lock_guard<std::mutex> lock(lock_);
        sockets_.emplace_back(s);
    }

    AbSocket listener_;
    SOCKET listenerValue_ = 0;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::unique_ptr<AbSocket>> sockets_;
    std::thread acceptor_;
    std::thread connector_;
};

// A running probe child: its standard input takes the values to look for, its standard
// output gives the sockets it found.
class Probe {
public:
    virtual ~Probe() = default;
    // Sends the values, closes the child's input and returns what it reports.
    std::string report(const std::string& values) {
        DWORD written = 0;
        if (!::WriteFile(input(), values.data(), DWORD(values.size()), &written, nullptr) ||
            written != values.size())
            return "<values not sent>";
        closeInput();
        return readAll(output());
    }
    virtual int wait() = 0;

protected:
    virtual HANDLE input() = 0;
    virtual void closeInput() = 0;
    virtual HANDLE output() = 0;
};

// Started by ChildProcess.
class ChildProcessProbe : public Probe {
public:
    bool start() {
        return child_.createStdinPipe() && child_.createStdoutPipe() &&
               child_.start(("\"" + kProbe + "\"").c_str());
    }
    int wait() override { return child_.wait(); }

private:
    HANDLE input() override { return child_.stdinWrite(); }
    void closeInput() override { child_.closeStdinWrite(); }
    HANDLE output() override { return child_.stdoutRead(); }
    ChildProcess child_;
};

// Started the plain way, inheriting every inheritable handle, as code that does not go
// through ChildProcess would start it. Its pipe ends are inheritable only until the start.
class PlainProbe : public Probe {
public:
    bool start() {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr, in = nullptr, out = nullptr;
        if (!::CreatePipe(&childIn, &in, &sa, 0)) return false;
        UniqueHandle childInOwner(childIn);
        in_.reset(in);
        if (!::CreatePipe(&out, &childOut, &sa, 0)) return false;
        UniqueHandle childOutOwner(childOut);
        out_.reset(out);
        if (!::SetHandleInformation(in, HANDLE_FLAG_INHERIT, 0) ||
            !::SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0))
            return false;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = INVALID_HANDLE_VALUE;
        std::vector<char> line = testsupport::commandLineOf(kProbe, "");
        PROCESS_INFORMATION info = {};
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                              nullptr, nullptr, &startup, &info))
            return false;
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        return true;
    }
    int wait() override {
        DWORD code = 999;
        if (::WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(process_.get(), &code))
            return -1;
        return int(code);
    }

private:
    HANDLE input() override { return in_.get(); }
    void closeInput() override { in_.reset(); }
    HANDLE output() override { return out_.get(); }
    UniqueHandle process_;
    UniqueHandle in_;
    UniqueHandle out_;
};

// Children are started while other threads accept and open sockets through AbSocket, and
// while the process holds an inheritable socket made the ordinary way by other code. A
// child of ChildProcess holds none of them. A child started the plain way receives that
// inheritable socket (so the probe does see inherited sockets) and none of AbSocket's:
// these are never inheritable, not even for a moment after accept.
TEST(SocketInheritance, ChildrenStartedWhileSocketsAreAcceptedHoldNoSocketOfAbSocket) {
    sockaddr_in at{};
    RawSocket foreign(testsupport::listenOnLoopback(at, 1));
    ASSERT_NE(INVALID_SOCKET, foreign.s);
    DWORD info = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(foreign.s), &info));
    ASSERT_NE(0u, info & HANDLE_FLAG_INHERIT);
    const std::string foreignFound = valueText(foreign.s) + " " + std::to_string(ntohs(at.sin_port)) + "\n";

    constexpr int kEachKind = 6;
    std::vector<std::unique_ptr<ChildProcessProbe>> ours;
    std::vector<std::unique_ptr<PlainProbe>> plain;
    SocketChurn churn;
    for (int i = 0; i < kEachKind; ++i) {
        ours.push_back(std::make_unique<ChildProcessProbe>());
        ASSERT_TRUE(ours.back()->start());
        plain.push_back(std::make_unique<PlainProbe>());
        ASSERT_TRUE(plain.back()->start()) << ::GetLastError();
    }
    churn.stop();
    EXPECT_LT(0u, churn.count()) << "no socket was made while the children started";

    const std::string values = valueText(foreign.s) + " " + churn.values();
    for (auto& child : ours) {
        EXPECT_EQ("", child->report(values)) << "sockets in a child of ChildProcess (value port)";
        EXPECT_EQ(0, child->wait());
    }
    for (auto& child : plain) {
        EXPECT_EQ(foreignFound, child->report(values))
            << "sockets in a child that inherits everything (value port)";
        EXPECT_EQ(0, child->wait());
    }
}

}  // namespace
