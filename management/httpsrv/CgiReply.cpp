/*
 * Scans CGI output to find where its header ends, removing a Status line and noting a Location
 * line on the way, and separately counts how much of a piece-wise reply belongs to its header for
 * HEAD requests. CgiReplyHeader keeps all output in one buffer and resumes scanning at scanned_ on
 * each feed, so lines split across feeds are handled. After done, further feeds only append body
 * bytes.
 */
#include "management/httpsrv/CgiReply.h"

#include <cstring>

#include "core/text/AsciiCase.h"

namespace {

bool startsNoCase(const std::string& s, size_t at, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // Both callers pass a line start within the buffer, so the subtraction does not wrap.
    if (s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (asciiLower(s[at + i]) != asciiLower(prefix[i])) return false;
    return true;
}

// "Name:" at the start of the line: a name of printable characters other than ':'.
bool isHeaderLine(const std::string& s, size_t at, size_t end) {
    size_t i = at;
    while (i < end && s[i] != ':') {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= 32 || c >= 127) return false;
        ++i;
    }
    return i > at && i < end;
}

}  // namespace

void CgiReplyHeader::finish() {
    if (done_) return;
    // A final line without its newline is terminated first, so a Location or Status line there is
    // still seen.
    if (!buffer_.empty() && buffer_.back() != '\n') feed("\r\n", 2);   // the last line, ended
    if (done_) return;
    // Empty output counts as not a header, so valid() is false.
    if (firstLine_ == kNotSeen) firstLine_ = kNotHeader;   // no output at all
    buffer_ += "\r\n";
    headerEnd_ = buffer_.size();
    done_ = true;
}

bool CgiReplyHeader::feed(const char* data, size_t length) {
    if (done_) {
        buffer_.append(data, length);
        return true;
    }
    buffer_.append(data, length);
    while (scanned_ < buffer_.size()) {
        const char c = buffer_[scanned_++];
        if (c != '\n') continue;
        const size_t lineLength = scanned_ - lineStart_;
        // A bare \n or \r\n ends the header.
        const bool empty = lineLength == 1 || (lineLength == 2 && buffer_[lineStart_] == '\r');
        if (firstLine_ == kNotSeen)
            firstLine_ = !empty && isHeaderLine(buffer_, lineStart_, scanned_) ? kHeaderLine : kNotHeader;
        if (empty) {
            headerEnd_ = scanned_;
            done_ = true;
            return true;
        }
        if (startsNoCase(buffer_, lineStart_, "Location:")) {
            redirect_ = true;
        } else if (startsNoCase(buffer_, lineStart_, "Status:")) {
            // Keeps the text after "Status:" with its line end; " 404 Not Found\r\n" later becomes
            // "HTTP/1.0 404 Not Found\r\n".
            status_ = buffer_.substr(lineStart_ + 7, scanned_ - lineStart_ - 7);
            buffer_.erase(lineStart_, scanned_ - lineStart_);
            // The line is removed and scanning resumes at its start, which now holds the next
            // line.
            scanned_ = lineStart_;
            continue;
        }
        lineStart_ = scanned_;
    }
    return false;
}

std::string CgiReplyHeader::statusLine() const {
    if (!status_.empty()) return "HTTP/1.0" + status_;
    return redirect_ ? "HTTP/1.0 302 Found\r\n" : "HTTP/1.0 200 Ok\r\n";
}

size_t HeaderOnly::take(const char* data, size_t length) {
    // Once the header has ended, nothing more is taken.
    if (ended_) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // An empty line is zero characters or a lone carriage return before the newline; the
            // count carries over between pieces, so "\r" ending one piece and "\n" starting the
            // next ends the header with take returning 1.
            if (lineLength_ == 0 || (lineLength_ == 1 && lineIsReturn_)) {
                ended_ = true;
                return i + 1;
            }
            lineLength_ = 0;
            continue;
        }
        if (lineLength_ == 0) lineIsReturn_ = c == '\r';
        ++lineLength_;
    }
    return length;
}
