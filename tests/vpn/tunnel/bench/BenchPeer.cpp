// The tunnel benchmark's peer: a native VPN server end over OpenSSL, built from the
// tunnel's own portable frame code, that answers only what the benchmark's rows need.
//   bench_peer --port-file FILE [--cert PEM --key KEY]
// It listens on a free loopback port (written to FILE once it listens) and serves every
// connection on a thread of its own until it is killed.
//
// A tunnel connection: any login with the password "senha" is accepted (102), another is
// refused (103 and the close notice); the IP configuration is answered with a 201 and one
// 202, in one write; IP packets are echoed, those of one read together; a stream to port 9
// is counted and dropped and its STREAM_EOF answered with STREAM_EOF; a stream to port 19
// takes a byte count line ("<n>\n") and gets n bytes back in 1,500-byte data frames and
// its STREAM_EOF; a stream to any other port gets STREAM_CONNECT_FAILED.
// A connection whose first bytes are "RAWSINK <n>\n" reads and drops n bytes, then answers
// "OK\n"; "RAWSOURCE <n>\n" sends n bytes and waits for the close; "RAWECHO\n" echoes every
// byte until the close (the raw TLS references).
//
// Each connection is driven non-blocking from one poll loop. Back-pressure is plain TCP's:
// while more than kOutLimit bytes wait to be written, nothing more is read or produced.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "core/records/SmallRecords.h"
#include "vpn/records/VpnRecords.h"
#include "vpn/tunnel/ControlFrame.h"
#include "vpn/tunnel/FrameReader.h"
#include "vpn/tunnel/StreamFrame.h"
#include "vpn/tunnel/TunnelFrame.h"

using namespace tunnel;

namespace {

constexpr size_t kOutLimit = 256 * 1024;   // bytes waiting to be written before reading stops
constexpr size_t kWriteCall = 65536;       // plain bytes per SSL_write (records of 16 KB)
constexpr int kSourcePiece = kMaxStreamPayload;

// Addresses in the records' order: the first octet in the lowest byte.
uint32_t ipv4(int a, int b, int c, int d) { return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24; }

void appendFrame(std::string& out, const FrameBlock& f) { out.append(reinterpret_cast<const char*>(f.bytes), size_t(f.length())); }

struct Stream {
    enum Kind { kDiscard, kSource } kind = kDiscard;
    std::string line;        // source: the count line gathered so far
    bool counting = true;    // source: the count line is not whole yet
    unsigned long long left = 0;   // source: bytes still to send
    bool eofDue = false;     // source: STREAM_EOF after the last byte
};

class Connection {
public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        SSL_free(ssl_);
        if (::close(fd_) != 0) std::perror("bench_peer: close");
    }

    void run() {
        if (SSL_accept(ssl_) != 1) {
            report("handshake");
            return;
        }
        const int flags = ::fcntl(fd_, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
            std::perror("bench_peer: fcntl");
            return;
        }
        while (!done_) {
            produce();
            if (!flush()) return;
            if (done_ && pending() == 0) break;
            // Records already taken from the socket raise no read event.
            if (wantRead() && SSL_has_pending(ssl_)) {
                if (!readAll()) break;
                continue;
            }
            pollfd p{fd_, 0, 0};
            if (wantRead()) p.events |= POLLIN;
            if (pending() > 0 || writeBlocked_ || producing()) p.events |= POLLOUT;
            if (p.events == 0) break;
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                std::perror("bench_peer: poll");
                return;
            }
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && wantRead() && !readAll()) break;
        }
        // A graceful end: what is still queued goes out before the close notice.
        (void)flushBlocking();
        (void)SSL_shutdown(ssl_);
    }

private:
    enum Mode { kUnknown, kTunnel, kRawSink, kRawSource, kRawEcho };

    size_t pending() const { return out_.size() - outPos_; }
    // A source has more to send.
    bool producing() const {
        if (mode_ == kRawSource) return rawLeft_ > 0;
        for (const auto& s : streams_)
            if (s.second.kind == Stream::kSource && !s.second.counting) return true;
        return false;
    }
    bool wantRead() const { return !peerClosed_ && pending() < kOutLimit; }

    void report(const char* what) {
        std::fprintf(stderr, "bench_peer: %s failed:", what);
        ERR_print_errors_fp(stderr);
        std::fprintf(stderr, "\n");
    }

    // Reads whatever the socket holds now; false when the connection must end.
    bool readAll() {
        char buffer[65536];
        while (wantRead()) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) {
                if (!take(buffer, size_t(n))) return false;
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_WANT_READ) return true;
            if (e == SSL_ERROR_WANT_WRITE) {
                writeBlocked_ = true;
                return true;
            }
            if (e != SSL_ERROR_ZERO_RETURN) ERR_clear_error();
            peerClosed_ = true;
            done_ = true;
            return false;
        }
        return true;
    }

    bool take(const char* data, size_t n) {
        if (mode_ == kUnknown) {
            if (data[0] != 'R') {
                mode_ = kTunnel;
            } else {
                head_.append(data, n);
                const size_t eol = head_.find('\n');
                if (eol == std::string::npos) return head_.size() < 64;
                const std::string line = head_.substr(0, eol);
                const std::string rest = head_.substr(eol + 1);
                if (line.rfind("RAWSINK ", 0) == 0) {
                    mode_ = kRawSink;
                    rawLeft_ = std::strtoull(line.c_str() + 8, nullptr, 10);
                } else if (line.rfind("RAWSOURCE ", 0) == 0) {
                    mode_ = kRawSource;
                    rawLeft_ = std::strtoull(line.c_str() + 10, nullptr, 10);
                } else if (line == "RAWECHO") {
                    mode_ = kRawEcho;
                } else {
                    return false;
                }
                return rest.empty() || take(rest.data(), rest.size());
            }
        }
        switch (mode_) {
        case kRawSink:
            rawLeft_ -= std::min<unsigned long long>(rawLeft_, n);
            if (rawLeft_ == 0 && !sinkAnswered_) {
                sinkAnswered_ = true;
                out_ += "OK\n";
            }
            return true;
        case kRawSource:
            return true;   // read to the close
        case kRawEcho:
            out_.append(data, n);
            return true;
        default:
            break;
        }
        const FrameReader::Status st =
            reader_.feed(reinterpret_cast<const uint8_t*>(data), n, [this](FramePtr f) { onFrame(*f); });
        if (st != FrameReader::Status::kOk) {
            std::fprintf(stderr, "bench_peer: a frame of a bad length\n");
            return false;
        }
        return !done_;
    }

    void onFrame(FrameBlock& f) {
        switch (f.channel()) {
        case kChannelControl:
            onControl(f);
            break;
        case kChannelPacket:
            appendFrame(out_, f);   // echoed as it came
            break;
        case kChannelStreamControl:
            onStreamControl(f);
            break;
        case kChannelStreamData: {
            uint16_t id = 0;
            if (!readStreamDataId(f, id)) return;
            auto it = streams_.find(id);
            if (it == streams_.end() || it->second.kind != Stream::kSource || !it->second.counting) return;
            Stream& s = it->second;
            s.line.append(reinterpret_cast<const char*>(f.body() + 2), size_t(f.length() - kStreamDataHeader));
            const size_t eol = s.line.find('\n');
            if (eol != std::string::npos) {
                s.counting = false;
                s.left = std::strtoull(s.line.substr(0, eol).c_str(), nullptr, 10);
                s.eofDue = true;
            } else if (s.line.size() > 32) {
                s.counting = false;   // no count: nothing is sent
            }
            break;
        }
        default:
            break;
        }
    }

    void sendControl(uint32_t code, uint32_t kind, ParamLoader& record) {
        FramePtr f = makeControlFrame(code, kind, record);
        if (f) appendFrame(out_, *f);
    }

    void onControl(FrameBlock& f) {
        ControlView view;
        if (!readControl(f, view)) return;
        switch (view.code) {
        case PKT_CTL_LOGIN: {
            LoginParams login;
            if (parseControlRecord(view, login) && login.password == "senha") {
                appendFrame(out_, *makeControlFrame(PKT_CTL_LOGIN_OK));
            } else {
                appendFrame(out_, *makeControlFrame(PKT_CTL_LOGIN_DENIED));
                appendFrame(out_, *makeControlFrame(PKT_CTL_CLOSE));
            }
            break;
        }
        case PKT_CTL_IPCFG_REQ: {
            VpnIpConfig request;
            (void)parseControlRecord(view, request);
            VpnIpConfig answer;
            answer.gateway = true;
            answer.localIp = ipv4(10, 99, 0, 1);
            answer.localMask = ipv4(255, 255, 255, 0);
            if (request.gateway) {
                answer.remoteIp = request.localIp;
                answer.remoteMask = request.localMask;
            } else {
                answer.remoteIp = ipv4(10, 99, 0, 10);
                answer.remoteMask = ipv4(255, 255, 255, 255);
            }
            sendControl(PKT_CTL_IPCFG_RESP, kKindIpConfig, answer);
            NetworkAndMask route(ipv4(10, 77, 0, 0), ipv4(255, 255, 0, 0));
            sendControl(PKT_CTL_ADD_NET, kKindNetwork, route);
            break;
        }
        case PKT_CTL_CLOSE:
            done_ = true;
            break;
        default:
            break;   // keep-alives and the rest
        }
    }

    void onStreamControl(FrameBlock& f) {
        StreamControl c;
        if (!readStreamControl(f, c)) return;
        auto it = streams_.find(c.id);
        if (c.op == STREAM_OPEN && it == streams_.end()) {
            if (c.destinationPort == 9 || c.destinationPort == 19) {
                streams_[c.id].kind = c.destinationPort == 9 ? Stream::kDiscard : Stream::kSource;
            } else {
                StreamControl failed;
                failed.id = c.id;
                failed.op = STREAM_CONNECT_FAILED;
                appendFrame(out_, *makeStreamControl(failed));
            }
            return;
        }
        if (it == streams_.end()) return;
        if (c.op == STREAM_EOF && it->second.kind == Stream::kDiscard) {
            StreamControl eof;
            eof.id = c.id;
            eof.op = STREAM_EOF;
            appendFrame(out_, *makeStreamControl(eof));
            streams_.erase(it);
        } else if (c.op == STREAM_ABORT || c.op == STREAM_CONNECT_FAILED) {
            streams_.erase(it);
        }
    }

    // Fills the output from the sources (stream 19 and RAWSOURCE) up to the limit.
    void produce() {
        if (mode_ == kRawSource) {
            while (rawLeft_ > 0 && pending() < kOutLimit) {
                const size_t n = size_t(std::min<unsigned long long>(rawLeft_, kWriteCall));
                out_.append(n, 'r');
                rawLeft_ -= n;
            }
            return;
        }
        for (auto it = streams_.begin(); it != streams_.end() && pending() < kOutLimit;) {
            Stream& s = it->second;
            if (s.kind != Stream::kSource || s.counting) {
                ++it;
                continue;
            }
            FrameBlock f;
            writeU16(f.body(), it->first);
            std::memset(f.body() + 2, 's', size_t(kSourcePiece));
            while (s.left > 0 && pending() < kOutLimit) {
                const int n = int(std::min<unsigned long long>(s.left, kSourcePiece));
                f.setHeader(kChannelStreamData, n + kStreamDataHeader);
                appendFrame(out_, f);
                s.left -= unsigned(n);
            }
            if (s.left == 0 && s.eofDue) {
                StreamControl eof;
                eof.id = it->first;
                eof.op = STREAM_EOF;
                appendFrame(out_, *makeStreamControl(eof));
                it = streams_.erase(it);
                continue;
            }
            ++it;
        }
    }

    // Writes what the socket takes now; false on a broken connection.
    bool flush() {
        writeBlocked_ = false;
        while (pending() > 0) {
            const int n = SSL_write(ssl_, out_.data() + outPos_, int(std::min(pending(), kWriteCall)));
            if (n > 0) {
                outPos_ += size_t(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                writeBlocked_ = true;
                break;
            }
            ERR_clear_error();
            return false;
        }
        if (outPos_ == out_.size() || outPos_ > (1u << 20)) {
            out_.erase(0, outPos_);
            outPos_ = 0;
        }
        return true;
    }

    bool flushBlocking() {
        for (int rounds = 0; rounds < 1000 && pending() > 0; ++rounds) {
            if (!flush()) return false;
            if (pending() == 0) break;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
        }
        return pending() == 0;
    }

    const int fd_;
    SSL* const ssl_;
    Mode mode_ = kUnknown;
    std::string head_;
    unsigned long long rawLeft_ = 0;
    bool sinkAnswered_ = false;
    FrameReader reader_;
    std::map<uint16_t, Stream> streams_;
    std::string out_;
    size_t outPos_ = 0;
    bool writeBlocked_ = false;
    bool peerClosed_ = false;
    bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string portFile, cert, key;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port-file") portFile = argv[i + 1];
        else if (name == "--cert") cert = argv[i + 1];
        else if (name == "--key") key = argv[i + 1];
    }
    if (portFile.empty() || cert.empty() || key.empty()) {
        std::fprintf(stderr, "usage: bench_peer --port-file FILE --cert PEM --key KEY\n");
        return 2;
    }
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "bench_peer: certificate or key not loaded\n");
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atLength = sizeof at;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 50) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atLength) != 0) {
        std::perror("bench_peer: listen");
        return 1;
    }
    {
        const std::string tmp = portFile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f || std::fprintf(f, "%d", int(ntohs(at.sin_port))) < 0 || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), portFile.c_str()) != 0) {
            std::perror("bench_peer: port file");
            return 1;
        }
    }
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("bench_peer: accept");
            return 1;
        }
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) != 0) std::perror("bench_peer: TCP_NODELAY");
        SSL* ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, fd) != 1) {
            std::fprintf(stderr, "bench_peer: no TLS session\n");
            SSL_free(ssl);
            if (::close(fd) != 0) std::perror("bench_peer: close");
            continue;
        }
        std::thread([fd, ssl] {
            Connection c(fd, ssl);
            c.run();
        }).detach();
    }
}
