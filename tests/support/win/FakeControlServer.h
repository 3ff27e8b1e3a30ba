// A scripted stand-in for the management service: listens on a loopback port, reads each
// request ("WORD LENGTH XML_V1\r\n" and the body) and answers with whatever bytes the
// test's handler returns. Each accepted connection is served on its own thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/win/TestSockets.h"

namespace testsupport {

struct FakeRequest {
    std::string word;
    std::string body;
};

// What the fake sends back: `bytes` as they stand (nothing: the request is never
// answered), then `later` after `pauseMs`, then the connection is closed when
// `closeAfter` is set.
struct FakeReply {
    FakeReply(std::string bytes = "", bool closeAfter = false, std::string later = "", DWORD pauseMs = 0)
        : bytes(std::move(bytes)), closeAfter(closeAfter), later(std::move(later)), pauseMs(pauseMs) {}
    std::string bytes;
    bool closeAfter;
    std::string later;
    DWORD pauseMs;
};

inline FakeReply okReply(const std::string& body) {
    return {"+OK " + std::to_string(body.size()) + " XML_V1\r\n" + body, false};
}
inline FakeReply errReply(const std::string& text) { return {"-ERR " + text + "\r\n", false}; }

class FakeControlServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    explicit FakeControlServer(Handler handler) : handler_(std::move(handler)) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = listenOnLoopback(address_, 50);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~FakeControlServer() {
        stopping_ = true;
        ::closesocket(listener_);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (SOCKET s : open_) ::shutdown(s, SD_BOTH), ::closesocket(s);
        }
        for (auto& t : workers_) t.join();
        ::WSACleanup();
    }

    uint16_t port() const { return ntohs(address_.sin_port); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

    std::vector<FakeRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.word);
        return out;
    }
    int connections() const { return accepted_.load(); }
    // Sends `bytes` on every connection whose STARTLOG has been answered (a log stream's
    // lines), as the service does: a connection still logging in never gets a line in
    // place of its reply.
    void sendToAll(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (SOCKET s : streaming_) sendAll(s, bytes);
    }
    // Ends every open connection from this side (a client waiting for a reply sees the end).
    void dropConnections() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (SOCKET s : open_) ::shutdown(s, SD_BOTH);
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(s);
            workers_.emplace_back([this, s] { serve(s); });
        }
    }

    static bool readByte(SOCKET s, char& c) { return ::recv(s, &c, 1, 0) == 1; }
    static void sendAll(SOCKET s, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = ::send(s, bytes.data() + sent, int(bytes.size() - sent), 0);
            if (n <= 0) break;
            sent += size_t(n);
        }
    }

    void serve(SOCKET s) {
        for (;;) {
            std::string line;
            char c;
            while (readByte(s, c)) {
                line += c;
                if (c == '\n') break;
            }
            if (line.empty() || line.back() != '\n') break;
            FakeRequest request;
            size_t blank = line.find(' ');
            request.word = line.substr(0, blank);
            size_t length = std::strtoul(line.c_str() + blank + 1, nullptr, 10);
            while (request.body.size() < length && readByte(s, c)) request.body += c;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            FakeReply reply = handler_(request);
            sendAll(s, reply.bytes);
            if (request.word == "STARTLOG" && reply.bytes.rfind("+OK", 0) == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                streaming_.push_back(s);
            }
            if (reply.pauseMs) ::Sleep(reply.pauseMs);
            sendAll(s, reply.later);
            if (reply.closeAfter) break;
        }
        ::shutdown(s, SD_SEND);
    }

    Handler handler_;
    sockaddr_in address_{};
    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<SOCKET> open_;
    std::vector<SOCKET> streaming_;   // connections whose STARTLOG was answered
    std::vector<std::thread> workers_;
    std::vector<FakeRequest> requests_;
};

// Answers LOGIN with a token; every other word goes to `next`.
inline FakeControlServer::Handler loginThen(FakeControlServer::Handler next) {
    return [next](const FakeRequest& r) {
        if (r.word == "LOGIN") return okReply("<STRING_PARAM>\r\n <string name=\"VALUE\">tok1</string>\r\n</STRING_PARAM>\r\n");
        return next(r);
    };
}

}  // namespace testsupport
