#include "HttpsrvWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "core/app/win/DataDirectory.h"
#include "core/app/win/MachineKey.h"
#include "core/service/win/RunningServices.h"
#include "support/TestWait.h"
#include "support/win/SocketLayerEnvironment.h"

namespace httptest {

std::string probePath(const char* file) {
    return testsupport::windowsPath(std::string(CV_HTTPSRV_PROBES) + "/" + file);
}

TestHttpServer::TestHttpServer() {
    allowPortZero_ = true;   // the system picks a free port
    setInstanceName("HTTPSRV.test");
}

TestHttpServer::~TestHttpServer() {
    stop();
    testsupport::waitUntil([&] { return liveConnections().load() == 0; }, 15000);
    log().close();   // before the folder goes
}

HttpWorld::HttpWorld() {
    std::error_code ec;
    std::filesystem::create_directories(docroot(), ec);
    std::filesystem::create_directories(dir.file("error_pages"), ec);
    testsupport::writeFile(dir.file("error_pages\\erro_notfound.htm"), "<html>nada aqui</html>");
    ::SetEnvironmentVariableA("CVDATADIR", dir.path().c_str());
    forgetDataDirForTests();
    setServiceRegistryPlace(HKEY_CURRENT_USER, registry.abs("cfg4").c_str());
    registry.createKey("cfg4");
}

HttpWorld::~HttpWorld() {
    setServiceRegistryPlace(HKEY_LOCAL_MACHINE, kCfgRoot);
    ::SetEnvironmentVariableA("CVDATADIR", nullptr);
    forgetDataDirForTests();
}

HttpsrvConfig* HttpWorld::newConfig(HttpsrvService& server) const {
    auto* config = static_cast<HttpsrvConfig*>(server.createParams());
    config->port = 0;
    config->docroot = docroot().c_str();
    config->logFile = logPath().c_str();
    return config;
}

void HttpWorld::addExtension(HttpsrvConfig& config, const char* extension, const std::string& handler, int maxThreads) {
    HttpExtension* row = config.extensions.add();
    row->extension = extension;
    row->handler = handler.c_str();
    row->fastCgiMaxThreads = maxThreads;
}

void HttpWorld::addProbes(HttpsrvConfig& config, int fastCgiThreads) {
    addExtension(config, ".fcgi", "fastcgi:" + probePath("httpsrv_fastcgi_probe.exe"), fastCgiThreads);
    addExtension(config, ".isa", probePath("httpsrv_isapi_probe.dll"));
    addExtension(config, ".cgi", probePath("httpsrv_cgi_probe.exe"));
}

bool HttpWorld::start(HttpsrvService& server, HttpsrvConfig* config) {
    RcString error;
    const bool installed = server.setParams(config, error);
    config->release();
    EXPECT_TRUE(installed) << error.c_str();
    if (!installed) return false;
    server.start();
    port = server.boundPort();
    return server.state() == kServiceRunning && port != 0;
}

bool HttpWorld::waitForLog(const std::string& text, int timeoutMs) const {
    return testsupport::waitUntil([&] { return logText().find(text) != std::string::npos; }, timeoutMs);
}

void HttpWorld::put(const std::string& name, const std::string& content) const {
    std::string path = docroot() + "\\" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    EXPECT_TRUE(testsupport::writeFile(path, content)) << path;
}

HttpClient::HttpClient(int port) : HttpClient(port, nullptr) {}

HttpClient::HttpClient(int port, const char* from, int receiveBuffer) {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (receiveBuffer > 0 && s_ != INVALID_SOCKET &&
        ::setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer) != 0)
        close();
    if (from && s_ != INVALID_SOCKET) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = ::inet_addr(from);
        if (::bind(s_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) close();
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<u_short>(port));
    if (s_ != INVALID_SOCKET && ::connect(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) close();
}

HttpClient::~HttpClient() {
    if (reader_.joinable()) reader_.join();
    close();
}

void HttpClient::readInBackground(int timeoutMs) {
    reader_ = std::thread([this, timeoutMs] {
        backgroundReply_ = readToClose(timeoutMs);
        close();
    });
}

std::string HttpClient::backgroundReply() {
    if (reader_.joinable()) reader_.join();
    return backgroundReply_;
}

void HttpClient::close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
}

bool HttpClient::endSending() { return s_ != INVALID_SOCKET && ::shutdown(s_, SD_SEND) == 0; }

bool HttpClient::send(const std::string& bytes) {
    size_t at = 0;
    while (s_ != INVALID_SOCKET && at < bytes.size()) {
        const int n = ::send(s_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return s_ != INVALID_SOCKET;
}

std::string HttpClient::readUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    std::string out;
    out.swap(early_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s_ != INVALID_SOCKET && !closed_ && !done(out)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval tv{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
        if (::select(0, &set, nullptr, nullptr, &tv) <= 0) break;
        char buffer[8192];
        const int n = ::recv(s_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            break;
        }
        out.append(buffer, size_t(n));
    }
    return out;
}

std::string HttpClient::readSlowlyToClose(int piece, int pauseMs, int timeoutMs) {
    std::string out;
    out.swap(early_);
    std::string buffer(size_t(piece), '\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s_ != INVALID_SOCKET && !closed_ && std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval tv{1, 0};
        const int ready = ::select(0, &set, nullptr, nullptr, &tv);
        if (ready < 0) break;
        if (ready == 0) continue;
        const int n = ::recv(s_, &buffer[0], piece, 0);
        if (n <= 0) {
            closed_ = true;
            break;
        }
        out.append(buffer, 0, size_t(n));
        ::Sleep(DWORD(pauseMs));
    }
    return out;
}

bool HttpClient::silentFor(int ms) {
    early_ += readUntil([](const std::string& got) { return !got.empty(); }, ms);
    return early_.empty() && !closed_;
}

namespace {
const char* const kTempNames[2] = {"TMP", "TEMP"};

// Calls `each` with the size of every ".tmp" file in `folder`; how many there were.
template <class Each>
int eachTmpFile(const std::string& folder, Each each) {
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((folder + "\\*.tmp").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
        ++n;
        each((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    } while (::FindNextFileA(h, &found));
    ::FindClose(h);
    return n;
}
}  // namespace

TempFolder::TempFolder(const std::string& folder) {
    EXPECT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    for (int i = 0; i < 2; ++i) {
        char text[MAX_PATH + 1] = "";
        const DWORD n = ::GetEnvironmentVariableA(kTempNames[i], text, sizeof text);
        old_[i] = n > 0 && n < sizeof text ? text : "";
        EXPECT_TRUE(::SetEnvironmentVariableA(kTempNames[i], (folder + "\\").c_str()));
    }
}

TempFolder::~TempFolder() {
    for (int i = 0; i < 2; ++i)
        ::SetEnvironmentVariableA(kTempNames[i], old_[i].empty() ? nullptr : old_[i].c_str());
}

int tmpFilesIn(const std::string& folder) {
    return eachTmpFile(folder, [](uint64_t) {});
}

uint64_t tmpBytesIn(const std::string& folder) {
    uint64_t total = 0;
    eachTmpFile(folder, [&](uint64_t size) { total += size; });
    return total;
}

HANDLE openProbeProgram(const std::string& tag) {
    const std::string pidFile = probePath((tag + ".pid").c_str());
    unsigned long pid = 0;
    testsupport::waitUntil(
        [&] {
            const std::string text = testsupport::readFile(pidFile);
            pid = text.empty() ? 0 : std::stoul(text);
            return pid != 0;
        },
        10000);
    if (pid == 0) return nullptr;
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    EXPECT_TRUE(testsupport::writeFile(probePath((tag + ".go").c_str()), "go"));
    return process;
}

void forgetProbeProgram(const std::string& tag) {
    ::DeleteFileA(probePath((tag + ".pid").c_str()).c_str());
    ::DeleteFileA(probePath((tag + ".go").c_str()).c_str());
}

std::string roundTrip(int port, const std::string& raw, int timeoutMs) {
    HttpClient client(port);
    EXPECT_TRUE(client.connected());
    if (!client.send(raw)) return "<not sent>";
    return client.readToClose(timeoutMs);
}

std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string statusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

unsigned long pidIn(const std::string& reply) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("pid=(\\d+)"))) return 0;
    return std::stoul(m[1].str());
}

}  // namespace httptest
