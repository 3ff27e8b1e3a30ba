// Service-wide logging: shared log files below the data directory's "logs" folder,
// channels that point at them, and writeLog, which formats one line, appends it,
// rotates the file past its size limit and may post the line to the "LOG" event queue.
//
// A line: 24 characters of time (as ctime writes it, without the newline), the level
// between blanks (" I ", " W ", " E ", " D ", " A "), the text, CR LF. The level letter
// stands at index 25.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/text/PrintfFormat.h"
#include "core/text/RcString.h"

enum LogLevel {
    kLogInfo = 0,
    kLogWarning = 1,
    kLogError = 2,
    kLogDebug = 3,
    kLogAlert = 4,
};

constexpr uint64_t kDefaultLogSizeLimit = 2147418112ull;
constexpr uint64_t kGlobalLogSizeLimit = 10000000ull;

// One open log file, shared by every channel that names the same path (paths compare
// without regard to letter case). Held through std::shared_ptr so that a writer that
// took a reference keeps the object alive while a channel switches to another file.
class LogFile {
public:
    explicit LogFile(const RcString& path);
    ~LogFile();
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
    // the count goes past the size limit. False when the write failed (nothing counted).
    bool writeLine(const char* data, int length);
    // Crash-time piece: written under the lock, not counted, never rotates.
    bool writeRaw(const char* data, int length);
    // Rotates when the file on disk holds at least one byte and more than `limit`.
    void rotateIfLarger(uint64_t limit);
    // Renames the file to its time-stamped name and starts a fresh one.
    void rotate();

private:
    friend class LogFileTable;
    void openHandle();       // lock held
    void closeHandle();      // lock held
    void rotateLocked();     // lock held

    mutable std::recursive_mutex lock_;   // every write, rotation and size check
    void* handle_;                        // Windows file handle; null when not open
    uint64_t bytes_ = 0;
    RcString path_;                       // normalised full path, the table key
    int users_ = 0;                       // guarded by the table lock
    int rotationCounter_ = 0;
    uint64_t sizeLimit_ = kDefaultLogSizeLimit;
};

// A component's way to the log: the file it writes (none = writes go nowhere) and
// whether its lines are posted to the "LOG" event queue.
class LogChannel {
public:
    explicit LogChannel(bool post = false) : post_(post) {}
    ~LogChannel();
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    // Drops the current file (if any) and opens the named one.
    void open(const char* name);
    void close();
    std::shared_ptr<LogFile> file() const;
    bool post() const { return post_.load(std::memory_order_relaxed); }
    void setPost(bool post) { post_.store(post, std::memory_order_relaxed); }

    // Crash-time access: no heap use; gives up (null) when the channel is being changed.
    std::shared_ptr<LogFile> tryFile() const;

private:
    mutable std::mutex mutex_;            // guards file_
    std::shared_ptr<LogFile> file_;
    std::atomic<bool> post_;
};

// Debug flag: admits level-3 lines and echoes posted lines on standard output.
namespace logdetail {
extern std::atomic<bool> g_debugFlag;
}
inline bool debugFlag() { return logdetail::g_debugFlag.load(std::memory_order_relaxed); }
inline void setDebugFlag(bool on) { logdetail::g_debugFlag.store(on, std::memory_order_relaxed); }
// Sets the flag when the environment variable CV_SET_DEBUG is exactly "on".
void setDebugFlagFromEnvironment();

// Once, before any component logs: the "LOG" queue (limit 80), the global channel with
// the named file (size limit 10,000,000 bytes) and the line "INIT: <title> iniciando".
void initLogging(const char* globalLogName);
// Closes the global channel's file (orderly shutdown, tests).
void shutdownLogging();

// The shared LogFile of a name (created on first use); every call counts one user.
std::shared_ptr<LogFile> openLogFile(const char* name);
// Drops one user; the last one closes the file and removes it from the table.
void closeLogFile(const std::shared_ptr<LogFile>& file);
// Number of distinct open log files (diagnostics, tests).
int openLogFileCount();

// Null channel = the global channel. Level 3 lines only while the debug flag is on.
void writeLog(LogChannel* channel, int level, const char* fmt, ...) CV_PRINTF_FORMAT(3, 4);
void vwriteLog(LogChannel* channel, int level, const char* fmt, va_list args)
    CV_PRINTF_FORMAT(3, 0);
// Crash-time writer: time, " E ", text, CR LF as three writes; no heap, no count, no post.
void writeLogRaw(LogChannel* channel, const char* text);

LogChannel* globalLogChannel();

// Root that relative log names are placed below (ends in a separator, or is empty for
// the current directory). Default: the data directory. Tests set their own.
void setLogDataDirectory(const char* dir);
RcString logDataDirectory();
