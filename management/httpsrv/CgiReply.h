// The start of a CGI program's output: its header lines are scanned as they arrive until
// the empty line (or the end of the output). A "Status:" line gives the status line and
// is taken out; a "Location:" line without one makes the reply a redirect.
#pragma once

#include <string>

class CgiReplyHeader {
public:
    // The most header a program may write before its empty line.
    static constexpr size_t kMaxHeader = 64 * 1024;

    // Appends output; true once the header has ended (what follows it stays in buffer()).
    bool feed(const char* data, size_t length);
    // The output ended: the header ends with it, and the empty line its lines did not
    // end with is added.
    void finish();
    bool done() const { return done_; }
    // More than kMaxHeader bytes came without the empty line.
    bool tooLarge() const { return !done_ && buffer_.size() > kMaxHeader; }
    // Once done: the output began with a "Name: value" header line (so not empty, not a
    // bare body, not an empty line).
    bool valid() const { return firstLine_ == kHeaderLine; }

    // "HTTP/1.0" and the Status text, else "HTTP/1.0 302 Found\r\n" after a Location line,
    // else "HTTP/1.0 200 Ok\r\n".
    std::string statusLine() const;
    // The output as it stands: the remaining header lines, the empty line, the body's start.
    const std::string& buffer() const { return buffer_; }
    // The length of the header part of buffer() (through the empty line), once done.
    size_t headerLength() const { return headerEnd_; }

private:
    std::string buffer_;
    std::string status_;
    size_t scanned_ = 0;      // bytes of buffer_ looked at
    size_t lineStart_ = 0;
    size_t headerEnd_ = 0;
    bool redirect_ = false;
    bool done_ = false;
    enum { kNotSeen, kHeaderLine, kNotHeader } firstLine_ = kNotSeen;
};

// What a HEAD request gets of a reply that a handler writes in pieces: the bytes through
// the first empty line (the end of the reply header), nothing after it.
class HeaderOnly {
public:
    // How many leading bytes of the next piece still belong to the header.
    size_t take(const char* data, size_t length);

private:
    size_t lineLength_ = 0;
    bool lineIsReturn_ = false;   // the current line so far is one carriage return
    bool ended_ = false;
};
