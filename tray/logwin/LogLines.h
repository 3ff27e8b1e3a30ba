// The message window's rules for the lines of the service's log stream: the level at
// which a line is shown (or none), the text shown, and the lines held aside while the
// window is paused.
#pragma once

#include <cstddef>
#include <deque>

#include "core/text/RcString.h"

enum class LogLevel : int { None = 0, Info = 1, Warning = 2, Error = 3 };

// Which levels are shown; changed by the filter panel, for lines that arrive afterwards.
struct LogFilters {
    bool info = true;
    bool warnings = true;
    bool errors = true;
};

// A log line is 24 characters of time, a blank, the level letter and a blank.
constexpr int kLevelLetterIndex = 25;
// What the window shows starts at the time of day.
constexpr int kShownTextStart = 11;
// The list keeps the newest this many lines.
constexpr int kMaxShownLines = 200;

// The level at which the line is shown, or None when it is dropped: too short to have a
// level letter, a letter other than I, W and E, or a level whose filter is off.
LogLevel shownLevel(const RcString& line, const LogFilters& filters);

// Whether the line could ever be shown: it has a level letter, and that letter is I, W
// or E (whatever the filters say now). Lines held while paused are only such lines.
bool canBeShown(const RcString& line);

// The text the list shows for a line that has a level letter (from the time of day on).
RcString shownText(const RcString& line);

// A line as read from the stream: its bytes up to the first CR (the stream ends each line
// with CR LF). A line read without its LF keeps what it has.
RcString streamLine(const char* data, int length);

// Lines received while the window is paused, oldest first. At most `capacity` are kept:
// past it the oldest goes, since only the newest can end up in the list.
class HeldLines {
public:
    static constexpr size_t kCapacity = 1000;
    static_assert(kCapacity >= static_cast<size_t>(kMaxShownLines), "a resume must be able to fill the list");

    explicit HeldLines(size_t capacity = kCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    void add(const RcString& line);
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    // Removes and returns the oldest line (empty when none is held).
    RcString takeOldest();

private:
    std::deque<RcString> lines_;
    size_t capacity_;
};
