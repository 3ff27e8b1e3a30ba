// The receive area of one TLS session: encrypted bytes received but not yet decrypted.
// Decryption works in place, so after a record has been decrypted its plaintext stays in
// the area until the next receive or decrypt, and the bytes of a following record that
// arrived with it are kept apart as leftover.
#pragma once

class TlsReceiveArea {
public:
    static constexpr int kSize = 20000;          // handshakes use all of it
    static constexpr int kRecordSpace = 19744;   // record reception uses this much

    char* begin() { return bytes_; }
    const char* begin() const { return bytes_; }
    int received() const { return received_; }
    int leftover() const { return leftoverCount_; }

    // Leftover bytes move to the front and become the received bytes (this overwrites
    // plaintext decrypted in place).
    void leftoverToFront();
    // The free part after the received bytes, for a record (up to kRecordSpace in all)
    // or for a handshake (up to kSize). Its size, never below 0.
    int recordSpace(char** pointer);
    int handshakeSpace(char** pointer);
    // Counts `length` bytes written into the free part; at most the free part counts.
    // Returns the bytes counted.
    int addReceived(int length);
    // Copies bytes from elsewhere after the received ones, at most up to kSize.
    // Returns the bytes taken.
    int append(const char* data, int length);
    // The last `count` received bytes (the start of the next message) become the
    // received bytes at the front.
    void keepLast(int count);
    // After a decrypt: the last `count` received bytes become the leftover, and nothing
    // counts as received.
    void leftoverFromLast(int count);
    void clear();

    bool isInside(const char* p) const { return p >= bytes_ && p < bytes_ + kSize; }

private:
    char bytes_[kSize];
    int received_ = 0;
    int leftoverOffset_ = 0;
    int leftoverCount_ = 0;
};
