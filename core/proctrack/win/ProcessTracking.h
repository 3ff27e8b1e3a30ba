// Tracking of the handler programs that the server starts: each start and stop is appended
// to the track file, and at the next start of the server the processes that an earlier run
// left alive (same id, same image name) are killed and the file is deleted.
#pragma once

#include <windows.h>

#include "core/text/RcString.h"

// Replaces the track file name ("logs/proc_track.log" until then).
void setTrackFile(const char* name);
RcString trackFile();

// Append the START line (process id and image file name) and the STOP line of a process.
// A file that cannot be opened drops the line without a report.
void trackProcStart(HANDLE process);
void trackProcStop(HANDLE process);

// Kills what the track file shows as still running under its recorded image name, then
// deletes the file. Nothing happens when there is no track file. A track file below the
// data directory whose path passes through a junction or link is neither read nor
// deleted: false, with `failure` (when given) holding the line to log.
bool cleanupTrackedProcesses(RcString* failure = nullptr);

// Start-up: the track file name (getDataDir of "logs/proc_track.log") and the clean-up;
// false with the line to log when the clean-up was refused.
[[nodiscard]] bool startProcessTracking(const char* trackFileName, RcString& failure);
