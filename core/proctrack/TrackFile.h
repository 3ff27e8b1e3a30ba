// The track file of child processes: lines that record the start and the stop of each
// handler program, and the table that reading them back gives.
//
// A line: 24 characters of ctime, " TRACK PROC ", the message, "\n". Messages:
// "START ID: <pid> MODULE: <image file name>" and "STOP ID: <pid>".
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

// Longest image file name written into a START line.
constexpr size_t kTrackModuleMax = 512;

std::string trackStartMessage(unsigned long processId, const std::string& module);
std::string trackStopMessage(unsigned long processId);
// The whole line for a message at time `now` (local time, as ctime writes it).
std::string trackLine(std::time_t now, const std::string& message);

// Processes that the lines show as started and not stopped: process-id text -> module.
class TrackTable {
public:
    // Takes one line (CR and LF at its end are no part of it). Lines that are not track
    // lines, and START lines without " ID: " or " MODULE: ", are ignored.
    void addLine(const std::string& line);
    const std::map<std::string, std::string>& entries() const { return entries_; }
    // The time stamp of an entry's START line (seconds since 1970, read as local time);
    // -1 when the line's stamp could not be read or there is no such entry.
    int64_t startLineTime(const std::string& id) const;

private:
    std::map<std::string, std::string> entries_;
    std::map<std::string, int64_t> startTimes_;   // same keys as entries_
};

// A recorded process is killed only when its live image name is the recorded one; an
// empty recorded name matches nothing (a process whose name could not be read then or now
// is left alone).
bool trackedProcessMatches(const std::string& recordedModule, const std::string& liveModule);

// A process id may have been reused since its START line was written: the live process is
// the recorded one only when, besides the image name, it was created no later than that
// line's time stamp (the line is written after the start). An unknown time on either side
// keeps the process alive.
bool trackedProcessIsTheRecordedOne(const std::string& recordedModule, int64_t startLineTime,
                                    const std::string& liveModule, int64_t liveCreationTime);
