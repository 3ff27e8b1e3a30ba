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

// One open log file, shared by every channel that names the same path
// (core/log/win/LogFile.h).
class LogFile;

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
