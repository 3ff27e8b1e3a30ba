// The other end of a tunnel in the test's own hands (no TLS: the tunnel under test uses
// the pass-through handler): it accepts the tunnel's connection, sends whatever bytes or
// frames the test gives, and collects the frames that arrive.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestWait.h"
#include "support/win/TestSockets.h"
#include "vpn/tunnel/ControlFrame.h"
#include "vpn/tunnel/FrameReader.h"

namespace testsupport {

struct ReceivedFrame {
    uint16_t channel;
    std::string bytes;   // the whole frame, header included
    uint32_t code() const { return bytes.size() >= 8 ? tunnel::readU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4) : 0; }
    uint32_t kind() const { return bytes.size() >= 12 ? tunnel::readU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 8) : 0; }
};

class RawPeer {
public:
    RawPeer() { listener_ = listenOnLoopback(address_, 1); }
    ~RawPeer() {
        resumeReading();
        if (conn_ != INVALID_SOCKET) ::shutdown(conn_, SD_BOTH);
        if (reader_.joinable()) reader_.join();
        if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
        ::closesocket(listener_);
    }
    uint16_t port() const { return ntohs(address_.sin_port); }
    // Accepts the tunnel's connection and starts collecting.
    bool accept() {
        conn_ = ::accept(listener_, nullptr, nullptr);
        if (conn_ == INVALID_SOCKET) return false;
        reader_ = std::thread([this] { read(); });
        return true;
    }
    bool sendBytes(const std::string& bytes) {
        return ::send(conn_, bytes.data(), int(bytes.size()), 0) == int(bytes.size());
    }
    bool sendFrame(const tunnel::FrameBlock& f) {
        return sendBytes(std::string(reinterpret_cast<const char*>(f.bytes), size_t(f.length())));
    }
    bool sendFrame(const tunnel::FramePtr& f) { return sendFrame(*f); }
    void close() { ::shutdown(conn_, SD_BOTH); }
    // Stops reading from the tunnel (its sending then backs up) until resumed.
    void pauseReading() {
        std::lock_guard<std::mutex> g(lock_);
        paused_ = true;
    }
    void resumeReading() {
        {
            std::lock_guard<std::mutex> g(lock_);
            paused_ = false;
        }
        resumed_.notify_all();
    }

    std::vector<ReceivedFrame> frames() {
        std::lock_guard<std::mutex> g(lock_);
        return frames_;
    }
    // The control frames received with this code.
    std::vector<ReceivedFrame> control(uint32_t code) {
        std::vector<ReceivedFrame> out;
        for (const ReceivedFrame& f : frames())
            if (f.channel == tunnel::kChannelControl && f.code() == code) out.push_back(f);
        return out;
    }
    bool waitControl(uint32_t code, size_t count = 1, int timeoutMs = 10000) {
        return waitUntil([&] { return control(code).size() >= count; }, timeoutMs);
    }
    bool closedByTunnel() const { return closed_.load(); }

private:
    void read() {
        tunnel::FrameReader reader;
        char buffer[65536];
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock_);
                resumed_.wait(g, [this] { return !paused_; });
            }
            const int n = ::recv(conn_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            (void)reader.feed(reinterpret_cast<const uint8_t*>(buffer), size_t(n), [this](tunnel::FramePtr f) {
                std::lock_guard<std::mutex> g(lock_);
                frames_.push_back({f->channel(), std::string(reinterpret_cast<const char*>(f->bytes), size_t(f->length()))});
            });
        }
        closed_ = true;
    }

    sockaddr_in address_{};
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET conn_ = INVALID_SOCKET;
    std::thread reader_;
    std::mutex lock_;
    std::vector<ReceivedFrame> frames_;
    bool paused_ = false;
    std::condition_variable resumed_;
    std::atomic<bool> closed_{false};
};

}  // namespace testsupport
