/*
 * Sends cut the plaintext into pieces, encrypt each as one record and gather the records into a
 * batch, so the network sees one write per batch instead of one per record. Receives pull
 * encrypted bytes into the codec's receive space until a record decrypts to some plaintext. That
 * plaintext is then handed out across as many recv calls as it takes. plain_ points into the
 * codec's own memory, so it stays valid only until the next decrypt. recv therefore drains
 * waiting_ to zero before nextRecord may decrypt again.
 */
#include "core/tls/TlsPlainStream.h"

#include <cstring>

#include "core/tls/TlsStatus.h"

int TlsPlainStream::send(TlsRecordCodec& codec, TlsWire& wire, const char* buffer, int length) {
    if (length < 0 || (length > 0 && !buffer)) return -1;
    // Reserving once keeps later inserts from reallocating while records are gathered; clear keeps
    // the capacity.
    if (batch_.capacity() < size_t(kWriteBatch)) batch_.reserve(size_t(kWriteBatch));
    batch_.clear();
    int done = 0;
    while (done < length) {
        // For example, 25000 bytes go out as records of 9900, 9900 and 5200 plaintext bytes.
        int piece = length - done < kMaxPiece ? length - done : kMaxPiece;
        const char* record = nullptr;
        int recordLength = 0;
        if (!codec.encrypt(buffer + done, piece, &record, &recordLength) || recordLength <= 0)
            return -1;
        // The batch is flushed before a record that would push it past kWriteBatch. A single
        // record larger than the batch is still taken whole into an empty batch.
        if (!batch_.empty() && batch_.size() + size_t(recordLength) > size_t(kWriteBatch)) {
            if (!wire.writeRaw(batch_.data(), int(batch_.size()))) return -1;
            batch_.clear();
        }
        batch_.insert(batch_.end(), record, record + recordLength);
        done += piece;
    }
    if (!batch_.empty() && !wire.writeRaw(batch_.data(), int(batch_.size()))) return -1;
    batch_.clear();
    return length;
}

// Decrypts records until one carries plaintext. False with `result` set when the caller
// must get `result` instead.
bool TlsPlainStream::nextRecord(TlsRecordCodec& codec, TlsWire& wire, int& result) {
    for (;;) {
        char* plain = nullptr;
        int plainLength = 0;
        // The first try brings no new bytes, so a record already held as leftover from the
        // previous read decrypts without touching the network.
        uint32_t status = codec.decrypt(nullptr, 0, &plain, &plainLength);
        while (status == tlsstatus::kIncompleteMessage) {
            char* space = nullptr;
            int room = codec.receiveSpace(&space);
            if (room <= 0) {   // a record larger than the receive area
                wire.setConnectionReset();
                result = -1;
                return false;
            }
            int r = wire.readRaw(space, room);
            if (r < 1) {
                result = r;
                return false;
            }
            // The wire may report more than was asked for; only the receive space's worth is
            // handed to decrypt.
            if (r > room) r = room;
            status = codec.decrypt(space, r, &plain, &plainLength);
        }
        if (status == tlsstatus::kContextExpired) {
            closed_ = true;
            result = 0;
            return false;
        }
        if (status != tlsstatus::kOk || plainLength < 0) {
            wire.setConnectionReset();
            result = -1;
            return false;
        }
        if (plainLength == 0) continue;   // an empty record: the next one carries the data
        plain_ = plain;
        waiting_ = plainLength;
        return true;
    }
}

int TlsPlainStream::recv(TlsRecordCodec& codec, TlsWire& wire, char* buffer, int length) {
    if (!buffer || length < 0) return -1;
    if (length == 0) return 0;
    // New records are decrypted only once the previous plaintext is fully delivered, and never
    // after the peer closed TLS.
    if (waiting_ == 0) {
        if (closed_) return 0;
        int result = 0;
        if (!nextRecord(codec, wire, result)) return result;
    }
    int n = length < waiting_ ? length : waiting_;
    std::memcpy(buffer, plain_, size_t(n));
    plain_ += n;
    waiting_ -= n;
    return n;
}
