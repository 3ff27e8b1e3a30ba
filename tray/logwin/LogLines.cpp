#include "tray/logwin/LogLines.h"

#include <cstring>

LogLevel shownLevel(const RcString& line, const LogFilters& filters) {
    if (line.length() <= kLevelLetterIndex) return LogLevel::None;
    switch (line.c_str()[kLevelLetterIndex]) {
    case 'I': return filters.info ? LogLevel::Info : LogLevel::None;
    case 'W': return filters.warnings ? LogLevel::Warning : LogLevel::None;
    case 'E': return filters.errors ? LogLevel::Error : LogLevel::None;
    default: return LogLevel::None;
    }
}

bool canBeShown(const RcString& line) {
    const LogFilters all;
    return shownLevel(line, all) != LogLevel::None;
}

RcString shownText(const RcString& line) {
    if (line.length() <= kShownTextStart) return RcString();
    return RcString(line.c_str() + kShownTextStart);
}

RcString streamLine(const char* data, int length) {
    if (!data || length <= 0) return RcString();
    const void* cr = std::memchr(data, '\r', static_cast<size_t>(length));
    const int kept = cr ? static_cast<int>(static_cast<const char*>(cr) - data) : length;
    return kept > 0 ? RcString(data, kept) : RcString();
}

void HeldLines::add(const RcString& line) {
    if (lines_.size() >= capacity_) lines_.pop_front();
    lines_.push_back(line);
}

RcString HeldLines::takeOldest() {
    if (lines_.empty()) return RcString();
    RcString line = lines_.front();
    lines_.pop_front();
    return line;
}
