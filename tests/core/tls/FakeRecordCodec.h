// A record codec with a readable record format, over the same receive area as the real
// session: [type][length high][length low][plaintext]. Type 0x17 carries data, 0x15 is the
// peer's close, anything else fails to decrypt.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/tls/TlsReceiveArea.h"
#include "core/tls/TlsRecordCodec.h"
#include "core/tls/TlsStatus.h"

namespace tlstest {

inline std::string record(const std::string& plain, unsigned char type = 0x17) {
    std::string r;
    r += char(type);
    r += char((plain.size() >> 8) & 0xFF);
    r += char(plain.size() & 0xFF);
    return r + plain;
}

class FakeRecordCodec : public TlsRecordCodec {
public:
    int receiveSpace(char** pointer) override { return area.recordSpace(pointer); }

    uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) override {
        ++decrypts;
        *plaintext = nullptr;
        *plainLength = 0;
        area.leftoverToFront();
        if (length > 0) {
            if (data == area.begin() + area.received()) area.addReceived(length);
            else area.append(data, length);
        }
        if (area.received() < 3) return tlsstatus::kIncompleteMessage;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(area.begin());
        int n = (p[1] << 8) | p[2];
        if (area.received() < 3 + n) return tlsstatus::kIncompleteMessage;
        area.leftoverFromLast(area.received() - 3 - n);
        if (p[0] == 0x15) return tlsstatus::kContextExpired;
        if (p[0] != 0x17) return 0x80090330;
        *plaintext = area.begin() + 3;
        *plainLength = n;
        return tlsstatus::kOk;
    }

    bool encrypt(const char* data, int length, const char** out, int* outLength) override {
        if (failEncrypt) return false;
        pieces.push_back(length);
        sendArea = record(std::string(data, size_t(length)));
        *out = sendArea.data();
        *outLength = int(sendArea.size());
        return true;
    }

    bool hasPendingInput() const override { return area.leftover() > 0; }

    TlsReceiveArea area;
    std::string sendArea;
    std::vector<int> pieces;
    int decrypts = 0;
    bool failEncrypt = false;
};

// A wire that hands out scripted reads and records writes.
class FakeWire : public TlsWire {
public:
    int readRaw(char* buffer, int length) override {
        ++reads;
        if (next >= inputs.size()) return endResult;
        std::string& chunk = inputs[next];
        int n = int(chunk.size()) < length ? int(chunk.size()) : length;
        std::memcpy(buffer, chunk.data(), size_t(n));
        chunk.erase(0, size_t(n));
        if (chunk.empty()) ++next;
        return n;
    }
    bool writeRaw(const char* data, int length) override {
        if (refuseWrites) return false;
        writes.emplace_back(data, size_t(length));
        return true;
    }
    void setConnectionReset() override { ++resets; }

    std::vector<std::string> inputs;   // one network read each (cut to the room given)
    size_t next = 0;
    int endResult = 0;                 // after the inputs: 0 end of stream, -1 error
    std::vector<std::string> writes;
    int reads = 0;
    int resets = 0;
    bool refuseWrites = false;
};

}  // namespace tlstest
