// The track file of child processes: lines that record the start and the stop of each
// handler program, and the table that reading them back gives.
//
// A line: 24 characters of ctime, " TRACK PROC ", the message, "\n". Messages:
// "START ID: <pid> MODULE: <image file name>" and "STOP ID: <pid>".
#pragma once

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

private:
    std::map<std::string, std::string> entries_;
};

// A recorded process is killed only when its live image name is the recorded one; an
// empty recorded name matches nothing (a process whose name could not be read then or now
// is left alone).
bool trackedProcessMatches(const std::string& recordedModule, const std::string& liveModule);
