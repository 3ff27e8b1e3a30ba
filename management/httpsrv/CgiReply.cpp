#include "management/httpsrv/CgiReply.h"

#include <cstring>

#include "core/text/AsciiCase.h"

namespace {

bool startsNoCase(const std::string& s, size_t at, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (asciiLower(s[at + i]) != asciiLower(prefix[i])) return false;
    return true;
}

}  // namespace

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
        const bool empty = lineLength == 1 || (lineLength == 2 && buffer_[lineStart_] == '\r');
        if (empty) {
            headerEnd_ = scanned_;
            done_ = true;
            return true;
        }
        if (startsNoCase(buffer_, lineStart_, "Location:")) {
            redirect_ = true;
        } else if (startsNoCase(buffer_, lineStart_, "Status:")) {
            status_ = buffer_.substr(lineStart_ + 7, scanned_ - lineStart_ - 7);
            buffer_.erase(lineStart_, scanned_ - lineStart_);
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
    if (ended_) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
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
