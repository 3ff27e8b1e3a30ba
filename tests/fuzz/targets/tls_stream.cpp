// The plaintext stream of a TLS socket over a record codec of readable records
// ([type][length high][length low][plaintext]; 0x17 data, 0x15 the peer's close, any other
// type undecryptable): the encrypted bytes arrive from the network in pieces of every size
// through the inbound block, collect in the receive area and come out record by record in
// reads of every size. What comes out is compared with the records the bytes hold. Then
// the input, sent through the stream, reads back as sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "core/net/FakeSources.h"
#include "core/tls/FakeRecordCodec.h"
#include "core/tls/TlsInbound.h"
#include "core/tls/TlsPlainStream.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

// The socket under the session: the network read through the inbound block.
class InboundWire : public TlsWire {
public:
    InboundWire(std::deque<std::string> pieces, int endResult) : network(std::move(pieces), endResult) {}
    int readRaw(char* buffer, int length) override {
        FUZZ_CHECK(length > 0);
        return inbound.read(network, buffer, length);
    }
    bool writeRaw(const char*, int) override { return true; }
    void setConnectionReset() override { ++resets; }

    ScriptedSource network;
    TlsInbound inbound;
    int resets = 0;
};

// What the bytes hold: the plaintext of the data records in order, and what the reader gets
// after it (0 for the peer's close, -1 for a record that cannot be read, else the
// network's end result).
struct Expected {
    std::string plain;
    int end = 0;
    bool reset = false;
    bool closed = false;
};

Expected expectedOf(const std::string& wire, int networkEnd) {
    Expected e;
    size_t at = 0;
    for (;;) {
        const size_t rest = wire.size() - at;
        if (rest < 3) break;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(wire.data() + at);
        const size_t record = 3 + ((size_t(p[1]) << 8) | p[2]);
        if (record > size_t(TlsReceiveArea::kRecordSpace)) {
            // Larger than the receive area: unreadable once the area is full.
            if (rest >= size_t(TlsReceiveArea::kRecordSpace)) {
                e.end = -1;
                e.reset = true;
                return e;
            }
            break;
        }
        if (rest < record) break;
        if (p[0] == 0x15) {
            e.end = 0;
            e.closed = true;
            return e;
        }
        if (p[0] != 0x17) {
            e.end = -1;
            e.reset = true;
            return e;
        }
        e.plain.append(wire, at + 3, record - 3);
        at += record;
    }
    e.end = networkEnd;
    return e;
}

std::deque<std::string> cut(const std::string& bytes, fuzz::Choices& choose) {
    std::deque<std::string> pieces;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = choose.pieceSize(bytes.size() - at);
        if (choose.below(8) == 0) n = bytes.size() - at;   // everything in one read
        pieces.push_back(bytes.substr(at, n));
        at += n;
    }
    return pieces;
}

void receive(const std::string& wireBytes, fuzz::Choices& choose) {
    const int networkEnd = choose.below(4) == 0 ? -1 : 0;
    const Expected expected = expectedOf(wireBytes, networkEnd);
    InboundWire wire(cut(wireBytes, choose), networkEnd);
    tlstest::FakeRecordCodec codec;
    TlsPlainStream stream;
    std::string plain;
    std::string buffer(TlsReceiveArea::kSize + 16, '\0');
    int result = 0;
    for (;;) {
        const int length = int(choose.between(1, choose.below(4) == 0 ? buffer.size() : 64));
        result = stream.recv(codec, wire, &buffer[0], length);
        if (result < 1) break;
        FUZZ_CHECK(result <= length);
        plain.append(buffer, 0, size_t(result));
    }
    FUZZ_CHECK(plain == expected.plain);
    FUZZ_CHECK(result == expected.end);
    FUZZ_CHECK((wire.resets > 0) == expected.reset);
    FUZZ_CHECK(stream.peerClosed() == expected.closed);
    if (expected.closed) {   // the close holds without the network
        const int reads = wire.network.reads;
        FUZZ_CHECK(stream.recv(codec, wire, &buffer[0], 10) == 0);
        FUZZ_CHECK(wire.network.reads == reads);
    }
}

void sendAndReceive(const std::string& plain, fuzz::Choices& choose) {
    tlstest::FakeRecordCodec sender;
    tlstest::FakeWire out;
    TlsPlainStream stream;
    FUZZ_CHECK(stream.send(sender, out, plain.data(), int(plain.size())) == int(plain.size()));
    std::string wireBytes;
    for (const std::string& w : out.writes) {
        FUZZ_CHECK(w.size() <= size_t(TlsPlainStream::kWriteBatch));
        wireBytes += w;
    }
    for (int piece : sender.pieces) FUZZ_CHECK(piece > 0 && piece <= TlsPlainStream::kMaxPiece);
    const Expected expected = expectedOf(wireBytes, 0);
    FUZZ_CHECK(expected.plain == plain && expected.end == 0);
    receive(wireBytes, choose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    const std::string bytes = fuzz::bytesOf(data, size);
    receive(bytes, choose);
    sendAndReceive(bytes, choose);
    return 0;
}
