// What the plaintext stream needs of a TLS session: room for encrypted input, record
// decryption in place and record encryption. CorvaneSslHandler implements it over the
// platform's TLS provider.
#pragma once

#include <cstdint>

class TlsRecordCodec {
public:
    virtual ~TlsRecordCodec() = default;
    // Room for encrypted input after the bytes already received; its size (0 when full).
    virtual int receiveSpace(char** pointer) = 0;
    // Takes `length` new encrypted bytes (received in place in the receive space, or
    // copied from `data`) and decrypts the next record. Returns a status of TlsStatus.h:
    // kOk with the plaintext (possibly empty: an empty record), kIncompleteMessage when
    // more bytes are needed, kContextExpired when the peer closed TLS, or an error.
    virtual uint32_t decrypt(const char* data, int length, char** plaintext,
                             int* plainLength) = 0;
    // Encrypts `length` bytes as one record; the record stays valid until the next call.
    virtual bool encrypt(const char* data, int length, const char** record,
                         int* recordLength) = 0;
    // Bytes of a following record wait, received with an earlier one.
    virtual bool hasPendingInput() const = 0;
};

// The encrypted side of a plaintext stream: the socket under the session.
class TlsWire {
public:
    virtual ~TlsWire() = default;
    // Encrypted input: bytes read ahead before the session took over first, then the
    // network. Byte count, 0 at end of stream, below 0 on error.
    virtual int readRaw(char* buffer, int length) = 0;
    // Writes all bytes; false when the network refused some of them.
    virtual bool writeRaw(const char* data, int length) = 0;
    // Leaves "connection reset" as the transport's error (a record could not be read).
    virtual void setConnectionReset() = 0;
};
