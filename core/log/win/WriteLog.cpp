// writeLog, the crash-time writer, channels and the global channel.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/app/win/ProgramTitle.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/log/LogFormat.h"
#include "core/log/win/LogFile.h"
#include "core/text/LocalTime.h"

namespace {

// Null until initLogging creates the LOG queue; vwriteLog passes whatever is loaded to postEvent.
std::atomic<EventQueue*> g_logQueue{nullptr};

}  // namespace

LogChannel::~LogChannel() { close(); }

void LogChannel::open(const char* name) {
    // Open the new file before dropping the old one, so that reopening the same name
    // keeps the file open.
    std::shared_ptr<LogFile> next = openLogFile(name);
    std::shared_ptr<LogFile> previous;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the swap happens under the lock, so any writer that already took a copy of the old
        // file keeps it alive through its own shared_ptr.
        previous = std::move(file_);
        file_ = std::move(next);
    }
    // The old file is closed outside the lock, so file() and tryFile() callers are not held while
    // it closes.
    if (previous) closeLogFile(previous);
}

void LogChannel::close() {
    std::shared_ptr<LogFile> previous;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        previous = std::move(file_);
    }
    if (previous) closeLogFile(previous);
}

std::shared_ptr<LogFile> LogChannel::file() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return file_;
}

std::shared_ptr<LogFile> LogChannel::tryFile() const {
    // Never waits: when the lock is taken by anyone, including the calling thread, this gives null
    // instead of blocking. writeLogRaw relies on that.
    if (!mutex_.try_lock()) return nullptr;
    std::shared_ptr<LogFile> f = file_;
    mutex_.unlock();
    return f;
}

LogChannel* globalLogChannel() {
    static LogChannel* channel = new LogChannel(true);   // lives to process end
    return channel;
}

void initLogging(const char* globalLogName) {
    // The queue is created before the INIT line is written, so that line is posted as well as
    // written to the file.
    g_logQueue.store(createEventQueue("LOG", kLogQueueLimit));
    LogChannel* global = globalLogChannel();
    global->setPost(true);
    global->open(globalLogName);
    if (std::shared_ptr<LogFile> file = global->file()) {
        file->setSizeLimit(kGlobalLogSizeLimit);
        // The limit is set first and an oversized file is rotated at once, so the global log
        // starts under its limit.
        file->rotateIfLarger(kGlobalLogSizeLimit);
    }
    writeLog(global, kLogInfo, "INIT: %s iniciando", programTitle().c_str());
}

void shutdownLogging() { globalLogChannel()->close(); }

void vwriteLog(LogChannel* channel, int level, const char* fmt, va_list args) {
    // Debug lines are dropped before any formatting when the debug flag is off.
    if (level == kLogDebug && !debugFlag()) return;
    if (!channel) channel = globalLogChannel();
    RcString line;
    // A line that cannot be built is dropped whole: nothing goes to the file, the queue or stdout.
    if (!buildLogLine(line, logNow(), level, fmt, args)) return;
    // A file that the channel let go of while we wrote is closed: follow the channel to
    // its new file (a few times at most).
    std::shared_ptr<LogFile> file = channel->file();
    // Stops on a successful write, when the channel still holds the same file (that failure is
    // given up), or after 8 files.
    for (int tries = 0; file && tries < 8; ++tries) {
        if (file->writeLine(line.c_str(), line.length())) break;
        std::shared_ptr<LogFile> now = channel->file();
        if (now == file) break;
        file = std::move(now);
    }
    // Posting does not depend on the file write: a line is posted even when no file took it.
    if (channel->post()) {
        EventQueue* queue = g_logQueue.load();
        postEvent("LOG", line, queue);
        if (debugFlag()) {
            fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), stdout);
            fflush(stdout);
        }
    }
}

void writeLog(LogChannel* channel, int level, const char* fmt, ...) {
    // The same debug check as vwriteLog, made early so that va_start is skipped for dropped lines.
    if (level == kLogDebug && !debugFlag()) return;
    va_list args;
    va_start(args, fmt);
    vwriteLog(channel, level, fmt, args);
    va_end(args);
}

void writeLogRaw(LogChannel* channel, const char* text) {
    if (!channel) channel = globalLogChannel();
    // A channel whose lock is busy gets no line at all, rather than a wait.
    std::shared_ptr<LogFile> file = channel->tryFile();
    if (!file) return;
    struct tm tm{};
    char stamp[28];
    // When the local time cannot be had, the stamp is formatted from an all-zero tm.
    if (!toLocalTime(time(nullptr), tm)) memset(&tm, 0, sizeof tm);
    formatCtimeText(tm, stamp);
    // Four bytes: " E " and its NUL go right after the time text. Only the first 27 bytes of the
    // stamp are written, without the NUL.
    memcpy(stamp + kCtimeTextLength, " E ", 4);
    file->writeRaw(stamp, 27);
    if (text && text[0]) file->writeRaw(text, static_cast<int>(strlen(text)));
    file->writeRaw("\r\n", 2);
}
