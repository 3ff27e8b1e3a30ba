#include "core/proctrack/win/ProcessTracking.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "core/app/win/DataDirectory.h"
#include "core/proctrack/TrackFile.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

// Guards the track file name and every write to the file. Lives as long as the process.
std::mutex& trackLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::string& trackFileName() {
    static std::string* name = new std::string("logs/proc_track.log");
    return *name;
}

void appendTrackLine(const std::string& message) {
    std::string line = trackLine(std::time(nullptr), message);
    std::lock_guard<std::mutex> guard(trackLock());
    FILE* file = std::fopen(trackFileName().c_str(), "a");
    if (!file) return;
    std::fputs(line.c_str(), file);
    std::fclose(file);
}

// The image file name in device form, read the same way for the START line and for the
// clean-up's comparison; empty when the process cannot be opened.
std::string imageFileName(DWORD processId) {
    RcString name;
    getProcessImageName(processId, name);
    return std::string(name.c_str(), static_cast<size_t>(name.length()));
}

// When the process was created (seconds since 1970, rounded down); -1 when unknown.
int64_t creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    ULARGE_INTEGER t;
    t.LowPart = created.dwLowDateTime;
    t.HighPart = created.dwHighDateTime;
    constexpr uint64_t kTicksPerSecond = 10000000;
    constexpr uint64_t kEpochDifference = 11644473600ull;   // 1601 to 1970, in seconds
    if (t.QuadPart / kTicksPerSecond < kEpochDifference) return -1;
    return static_cast<int64_t>(t.QuadPart / kTicksPerSecond - kEpochDifference);
}

}  // namespace

void setTrackFile(const char* name) {
    std::lock_guard<std::mutex> guard(trackLock());
    trackFileName() = name ? name : "";
}

RcString trackFile() {
    std::lock_guard<std::mutex> guard(trackLock());
    return RcString(trackFileName().c_str());
}

void trackProcStart(HANDLE process) {
    DWORD id = GetProcessId(process);
    appendTrackLine(trackStartMessage(id, imageFileName(id)));
}

void trackProcStop(HANDLE process) { appendTrackLine(trackStopMessage(GetProcessId(process))); }

bool cleanupTrackedProcesses(RcString* failure) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(trackLock());
        path = trackFileName();
    }
    // Lines read through a junction or link could name processes of someone else's choice.
    if (linkBelow(dataDirectory().c_str(), path.c_str())) {
        if (failure) *failure = linkRefusalText("PRC CLEANUP", "arquivo de acompanhamento", path.c_str());
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return true;
    TrackTable table;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) table.addLine(line);
    std::fclose(file);

    const DWORD self = GetCurrentProcessId();
    for (const auto& entry : table.entries()) {
        DWORD id = static_cast<DWORD>(std::strtoul(entry.first.c_str(), nullptr, 10));
        if (id == 0 || id == self) continue;
        // One handle for the name check and the kill: an id reused meanwhile cannot be
        // checked on one process and killed on another.
        UniqueHandle process(OpenProcess(
            PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, id));
        RcString live;
        if (process) getProcessImageName(process.get(), live);
        if (!trackedProcessIsTheRecordedOne(entry.second, table.startLineTime(entry.first),
                                            std::string(live.c_str(), size_t(live.length())),
                                            creationTime(process.get())))
            continue;
        std::printf("PRC CLEANUP: pid %d, module: %s\n", static_cast<int>(id),
                    entry.second.c_str());
        if (!TerminateProcess(process.get(), 0))
            std::printf("PRC CLEANUP: pid %d: terminate failed, error %lu\n", static_cast<int>(id),
                        GetLastError());
        std::fflush(stdout);
    }
    DeleteFileA(path.c_str());
    return true;
}

bool startProcessTracking(const char* trackFileName, RcString& failure) {
    setTrackFile(trackFileName);
    return cleanupTrackedProcesses(&failure);
}
