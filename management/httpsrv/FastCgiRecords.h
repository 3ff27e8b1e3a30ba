// The FastCGI records the server exchanges with a responder (version 1, request id 1):
// BEGIN_REQUEST, PARAMS and STDIN out; STDOUT, STDERR and END_REQUEST in. And the reply
// header the server makes from the program's first output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/net/ReadBuffer.h"
#include "core/text/StringList.h"

namespace fastcgi {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
};

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxContent = 65535;
constexpr size_t kMaxStdinContent = 32000;
constexpr uint16_t kRequestId = 1;

struct RecordHeader {
    uint8_t version = 0;
    uint8_t type = 0;
    uint16_t requestId = 0;
    uint16_t contentLength = 0;
    uint8_t paddingLength = 0;
};

void appendHeader(std::string& out, uint8_t type, size_t contentLength);
RecordHeader parseHeader(const unsigned char* bytes);

// BEGIN_REQUEST: role 1 (responder), flags 1 (keep the connection).
std::string beginRequest();
// One name-value pair: lengths below 127 in one byte, others in four (top bit set).
void appendNameValue(std::string& out, const char* name, size_t nameLength, const char* value,
                     size_t valueLength);
// Every name=value text (split at its first '='; texts without '=' left out) as a stream
// of PARAMS records of at most 65535 bytes each (a pair may run on into the next
// record), then the empty PARAMS record.
std::string paramsRecords(const StringList& variables);
// Body bytes as STDIN records of at most 32000 bytes of content (no empty record).
std::string stdinRecords(const char* data, size_t length);
// The empty STDIN record that ends the input.
std::string endOfStdin();
// END_REQUEST's protocol status (content byte 4), or -1 when the content is too short.
int endRequestStatus(const std::string& content);

// One record of a responder's reply, read from `source` (header, content and padding;
// short reads repeated until complete).
enum ReplyRecord {
    kReplyOutput,   // STDOUT or STDERR: its content is in `text` (in place of what it held)
    kReplyEnded,    // END_REQUEST: `protocolStatus` is its status (-1 when its content is short)
    kReplyBroken,   // the input ended or failed, or a record of another type came
};
ReplyRecord readReplyRecord(ByteSource& source, std::string& text, int& protocolStatus);

// The reply header: gathered from the program's output until "\r\n\r\n".
class ReplyHeader {
public:
    // Adds a piece of output. Once the header is complete returns true, with `rest` the
    // bytes after the "\r\n\r\n".
    bool add(const std::string& piece, std::string& rest);
    bool complete() const { return complete_; }
    // More than kMaxHeader bytes came without the end of the header.
    static constexpr size_t kMaxHeader = 64 * 1024;
    bool tooLarge() const { return !complete_ && text_.size() > kMaxHeader; }
    // The header sent to the client: "<protocol> <status>\nConnection: ...\r\n" and the
    // program's header lines with the empty line; the status from a leading "Status:" line,
    // else "200 Ok\r".
    std::string format(const std::string& protocol, bool chunked) const;

private:
    std::string text_;
    bool complete_ = false;
};

// A chunk of a chunked reply: "%x\r\n", the bytes, "\r\n".
std::string chunk(const std::string& bytes);
extern const char* const kLastChunk;

}  // namespace fastcgi
