// One open log file, shared by every channel that names the same path (paths compare
// without regard to letter case). Held through std::shared_ptr so that a writer that
// took a reference keeps the object alive while a channel switches to another file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "core/log/Log.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

class LogFile {
public:
    // After a rotation that failed, the lines written before the next try past the limit.
    static constexpr int kRotationRetryLines = 1000;

    explicit LogFile(const RcString& path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const RcString& path() const { return path_; }
    int users() const;
    uint64_t bytesWritten() const;
    uint64_t sizeLimit() const;
    void setSizeLimit(uint64_t limit);
    bool isOpen() const;
    int rotationCounter() const;

    // Appends one line under the file's lock; counts the bytes and rotates the file when
    // the count goes past the size limit (after a failed rotation, only every
    // kRotationRetryLines lines; the lines go on at the end of the file meanwhile).
    // False when the write failed (nothing counted).
    bool writeLine(const char* data, int length);
    // Crash-time piece: written under the lock, not counted, never rotates.
    bool writeRaw(const char* data, int length);
    // Rotates when the file on disk holds at least one byte and more than `limit`.
    void rotateIfLarger(uint64_t limit);
    // Renames the file to its time-stamped name and starts a fresh one. False when the
    // file could not be renamed (it stays in use, its lines kept).
    [[nodiscard]] bool rotate();

private:
    friend class LogFileTable;
    void openHandle();       // lock held
    bool rotateLocked();     // lock held

    mutable std::recursive_mutex lock_;   // every write, rotation and size check
    UniqueHandle handle_;                 // invalid when not open
    uint64_t bytes_ = 0;
    RcString path_;                       // normalised full path, the table key
    int users_ = 0;                       // guarded by the table lock
    int rotationCounter_ = 0;
    int linesUntilRetry_ = 0;             // after a failed rotation
    uint64_t sizeLimit_ = kDefaultLogSizeLimit;
};

// The rename step of a rotation (tests make it fail); null restores MoveFileA.
using LogRenameFunction = bool (*)(const char* from, const char* to);
void setLogRenameForTests(LogRenameFunction rename);
