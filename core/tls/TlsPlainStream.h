// The plaintext stream of a socket with a TLS session: sends cut into records, receives
// delivered record by record, in as many reads of the caller as it needs.
#pragma once

#include <vector>

#include "core/tls/TlsRecordCodec.h"

class TlsPlainStream {
public:
    // Largest plaintext of one record sent.
    static constexpr int kMaxPiece = 9900;
    // Records are gathered up to this many bytes and written to the network in one call
    // (each record stays a record of at most kMaxPiece bytes of plaintext).
    static constexpr int kWriteBatch = 128 * 1024;

    // Sends `length` bytes as records of at most kMaxPiece bytes. Returns length, or -1
    // when a record could not be made or written.
    int send(TlsRecordCodec& codec, TlsWire& wire, const char* buffer, int length);
    // Up to `length` plaintext bytes; 0 when the peer closed TLS (and for every read
    // after that, without touching the network); a network result below 1 as it is;
    // -1 with "connection reset" on a record that cannot be decrypted.
    int recv(TlsRecordCodec& codec, TlsWire& wire, char* buffer, int length);
    // Decrypted bytes wait for the caller.
    bool hasPending() const { return waiting_ > 0; }
    bool peerClosed() const { return closed_; }

private:
    bool nextRecord(TlsRecordCodec& codec, TlsWire& wire, int& result);

    const char* plain_ = nullptr;   // decrypted bytes not yet delivered (in the codec)
    int waiting_ = 0;
    bool closed_ = false;
    std::vector<char> batch_;
};
