/*
 * Builds the START and STOP lines of the track file, each behind a fixed-width ctime stamp, and
 * reads such lines back into a TrackTable. A START line files its module text and its stamp under
 * the process-id text, and a later STOP line with the same id text drops both. The last two
 * functions decide, from a recorded module and stamp and a live process's name and creation time,
 * whether the live process is still the recorded one.
 */
#include "core/proctrack/TrackFile.h"

#include <cstring>

#include "core/text/LocalTime.h"

namespace {

std::string upToLineEnd(const std::string& text, size_t from) {
    size_t end = text.find_first_of("\r\n", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

// The module text is cut to its first kTrackModuleMax (512) characters.
std::string trackStartMessage(unsigned long processId, const std::string& module) {
    return "START ID: " + std::to_string(static_cast<long>(processId)) +
           " MODULE: " + module.substr(0, kTrackModuleMax);
}

std::string trackStopMessage(unsigned long processId) {
    return "STOP ID: " + std::to_string(static_cast<long>(processId));
}

std::string trackLine(std::time_t now, const std::string& message) {
    std::tm tm{};
    char stamp[kCtimeTextLength + 1];
    // When local time cannot be had, blanks keep the stamp's 24-character width, so every line
    // still has " TRACK PROC " at the same column.
    if (toLocalTime(now, tm)) formatCtimeText(tm, stamp);
    else std::memset(stamp, ' ', kCtimeTextLength);   // blanks hold the time's place
    return std::string(stamp, kCtimeTextLength) + " TRACK PROC " + message + "\n";
}

void TrackTable::addLine(const std::string& line) {
    size_t track = line.find("TRACK PROC");
    if (track == std::string::npos) return;
    size_t st = line.find(" ST", track);
    if (st == std::string::npos) return;
    // Skips the blank found by the search, so `word` is where "START" or "STOP" begins.
    size_t word = st + 1;
    if (line.compare(word, 5, "START") == 0) {
        size_t id = line.find(" ID: ", word);
        size_t module = line.find(" MODULE: ", word);
        // Needs " MODULE: " at or after the end of " ID: ", so the key length below cannot go
        // negative: in "START ID: 42 MODULE: x" the key is "42".
        if (id == std::string::npos || module == std::string::npos || module < id + 5) return;
        const std::string key = line.substr(id + 5, module - (id + 5));
        // Nine characters skip " MODULE: ". A second START with the same id replaces the first
        // one's module and time.
        entries_[key] = upToLineEnd(line, module + 9);
        // The stamp is read from the line's own beginning.
        startTimes_[key] = parseCtimeText(line.c_str());
    } else if (line.compare(word, 4, "STOP") == 0) {
        size_t id = line.find(" ID: ", word);
        if (id == std::string::npos) return;
        // The key runs to the line's end, so it matches a START key only when the text after " ID:
        // " is the same.
        const std::string key = upToLineEnd(line, id + 5);
        entries_.erase(key);
        startTimes_.erase(key);
    }
}

int64_t TrackTable::startLineTime(const std::string& id) const {
    auto it = startTimes_.find(id);
    return it == startTimes_.end() ? -1 : it->second;
}

bool trackedProcessMatches(const std::string& recordedModule, const std::string& liveModule) {
    return !recordedModule.empty() && recordedModule == liveModule;
}

bool trackedProcessIsTheRecordedOne(const std::string& recordedModule, int64_t startLineTime,
                                    const std::string& liveModule, int64_t liveCreationTime) {
    // A START stamp of 1000 with a creation time of 998 keeps the match, while a creation time of
    // 1005 means the id was reused and the process is spared.
    return trackedProcessMatches(recordedModule, liveModule) && startLineTime >= 0 && liveCreationTime >= 0 &&
           liveCreationTime <= startLineTime;
}
