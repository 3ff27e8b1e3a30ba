// Log files and the process-wide table of them.
#include "core/log/win/LogFile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/app/win/DataDirectoryAccess.h"
#include "core/log/LogFormat.h"
#include "core/text/LocalTime.h"

namespace {

// Any attributes at all count as existing, so a folder that holds a rotation name also blocks that
// name.
bool pathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// g_root replaces the data directory only while g_rootSet is true; setLogDataDirectory(nullptr)
// goes back to getDataDir.
std::mutex g_rootMutex;
bool g_rootSet = false;
RcString g_root;

bool moveFile(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

// One whole log line, for the file's own notes (written under its lock, not posted).
RcString formatLine(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RcString line;
    // A message that cannot be formatted gives an empty line, which writeRaw refuses because its
    // length is zero.
    if (!buildLogLine(line, logNow(), level, fmt, args)) line = RcString();
    va_end(args);
    return line;
}
// Atomic so that tests can swap the rename step while other threads rotate; each rotation reads it
// once.
std::atomic<LogRenameFunction> g_rename{&moveFile};

}  // namespace

// Paths kept sorted (without regard to letter case) with the files in a parallel array.
// Lock order: this table's lock before any file's lock.
class LogFileTable {
public:
    static LogFileTable& instance() {
        // Never destroyed, so logging during static destruction still finds the table.
        static LogFileTable* table = new LogFileTable;   // lives to process end
        return *table;
    }

    // The name is resolved to its normalised path before the table lock is taken; under that lock
    // the call either counts one more user on a matching entry or inserts a new entry at its
    // sorted slot and opens it, so a second open of the same name waits and never sees a half-made
    // file.
    std::shared_ptr<LogFile> open(const char* name) {
        RcString root = logDataDirectory();
        RcString path = logFilePath(name, root.c_str());
        std::lock_guard<std::mutex> guard(lock_);
        size_t slot = find(path.c_str());
        // find gives the first slot not below the path, so only an equal comparison (case ignored)
        // is a hit; with a/x and c/z in the table, B/Y gives slot 1, c/z differs, and the new
        // entry goes in at 1.
        if (slot < paths_.size() && compareLogPaths(paths_[slot].c_str(), path.c_str()) == 0) {
            ++files_[slot]->users_;
            return files_[slot];
        }
        auto file = std::make_shared<LogFile>(path);
        file->users_ = 1;
        paths_.insert(paths_.begin() + static_cast<std::ptrdiff_t>(slot), path);
        files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(slot), file);
        // The file's lock is taken inside the table lock, which keeps the table-before-file order.
        std::lock_guard<std::recursive_mutex> fileGuard(file->lock_);
        // Only names that start with logs and a separator get their folder made; any other name's
        // folder must already exist, or openHandle fails.
        if (nameIsBelowLogs(name)) ensureLogsFolder(root);
        file->openHandle();
        return file;
    }

    void close(const std::shared_ptr<LogFile>& file) {
        if (!file) return;
        std::lock_guard<std::mutex> guard(lock_);
        // A file with no users left is ignored, so a second close of the same reference does
        // nothing.
        if (file->users_ <= 0) return;
        // Only the last user closes the handle; holders of the shared_ptr keep an object whose
        // isOpen is false and whose writes fail.
        if (--file->users_ > 0) return;
        {
            std::lock_guard<std::recursive_mutex> fileGuard(file->lock_);
            file->handle_.reset();
        }
        // Matched by pointer, not by path, so exactly this entry and its path are removed
        // together.
        for (size_t i = 0; i < files_.size(); ++i) {
            if (files_[i] == file) {
                files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
                paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }

    int count() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(files_.size());
    }

    int users(const LogFile* file) {
        std::lock_guard<std::mutex> guard(lock_);
        return file->users_;
    }

private:
    // First slot whose path is not below `path`.
    size_t find(const char* path) const {
        size_t lo = 0, hi = paths_.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (compareLogPaths(paths_[mid].c_str(), path) < 0) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    static void ensureLogsFolder(const RcString& root) {
        RcString folder = logFilePath("logs", root.c_str());
        // Moving aside what stands there is a move below the data directory: not through a link.
        if (linkBelow(root.c_str(), folder.c_str())) return;
        (void)ensureFolder(folder.c_str(), true);   // without it the log's open fails, and says so
    }

    std::mutex lock_;
    std::vector<RcString> paths_;
    std::vector<std::shared_ptr<LogFile>> files_;
};

LogFile::LogFile(const RcString& path) : path_(path) {}

// Goes through the table because users_ is guarded by the table lock, not by the file's own lock.
int LogFile::users() const { return LogFileTable::instance().users(this); }

uint64_t LogFile::bytesWritten() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return bytes_;
}

uint64_t LogFile::sizeLimit() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return sizeLimit_;
}

void LogFile::setSizeLimit(uint64_t limit) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sizeLimit_ = limit;
}

bool LogFile::isOpen() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return handle_.valid();
}

int LogFile::rotationCounter() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return rotationCounter_;
}

void LogFile::openHandle() {
    // Opened without FILE_SHARE_DELETE, which is why rotateLocked must close the handle before
    // renaming.
    handle_.reset(CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // bytes_ restarts from the file's current end, so what an existing file already holds counts
    // toward the limit; a failed open leaves it 0.
    bytes_ = 0;
    if (!handle_.valid()) {
        if (debugFlag()) printf("Erro abrindo arquivo de LOG\n");
        return;
    }
    LARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // Moving to the end means an existing file is appended to, never overwritten.
    if (SetFilePointerEx(handle_.get(), zero, &end, FILE_END) && end.QuadPart > 0)
        bytes_ = static_cast<uint64_t>(end.QuadPart);
}

bool LogFile::writeLine(const char* data, int length) {
    if (!data || length <= 0) return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!handle_.valid()) return false;
    DWORD written = 0;
    if (!WriteFile(handle_.get(), data, static_cast<DWORD>(length), &written, nullptr))
        return false;
    // The check comes after the write, so a file ends a little over its limit: with limit 100 and
    // bytes_ 95, a 10-byte line makes 105 and triggers rotation.
    bytes_ += written;
    if (bytes_ > sizeLimit_) {
        // After a failed rotation linesUntilRetry_ is 1000, so the next 1000 over-limit lines only
        // count down and the 1001st tries again.
        if (linesUntilRetry_ > 0) --linesUntilRetry_;
        else rotateLocked();
    }
    return true;
}

bool LogFile::writeRaw(const char* data, int length) {
    if (!data || length <= 0) return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!handle_.valid()) return false;
    DWORD written = 0;
    return WriteFile(handle_.get(), data, static_cast<DWORD>(length), &written, nullptr) != 0;
}

void LogFile::rotateIfLarger(uint64_t limit) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!handle_.valid()) return;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_.get(), &size)) return;
    // An empty file never rotates, even with limit 0, and a failed size query skips rotation.
    if (size.QuadPart >= 1 && static_cast<uint64_t>(size.QuadPart) > limit) rotateLocked();
}

bool LogFile::rotate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return rotateLocked();
}

bool LogFile::rotateLocked() {
    // Until the next try, a failure lets the lines go on at the end of this file.
    linesUntilRetry_ = kRotationRetryLines;
    struct tm tm{};
    // A time that cannot be converted gives an all-zero tm, so the name ends in _00-01_00-00.LOG.
    if (!toLocalTime(logNow(), tm)) memset(&tm, 0, sizeof tm);
    // Never take a name that a file already holds: an earlier rotated log stays.
    RcString target = chooseRotationName(path_.c_str(), tm, rotationCounter_, pathExists);
    // Empty means every candidate name was taken; linesUntilRetry_ already lets writes go on in
    // this file.
    if (target.isEmpty()) return false;
    const RcString root = logDataDirectory();
    if (linkBelow(root.c_str(), path_.c_str()) || linkBelow(root.c_str(), target.c_str())) {
        // Renaming through a junction or link could move a file outside the data directory.
        const RcString line = formatLine(kLogError, "%s", linkRefusalText("LOG", "rotação", path_.c_str()).c_str());
        (void)writeRaw(line.c_str(), line.length());   // the file goes on where it is
        return false;
    }
    // Printed on standard output every time, whatever the debug flag.
    printf("%lu rotateLog %s => %s\n", static_cast<unsigned long>(GetCurrentThreadId()),
           path_.c_str(), target.c_str());
    fflush(stdout);
    handle_.reset();
    const bool renamed = g_rename.load()(path_.c_str(), target.c_str());
    if (!renamed) {
        printf("rotateLog %s: renomear falhou (erro %lu)\n", path_.c_str(),
               static_cast<unsigned long>(GetLastError()));
        fflush(stdout);
    }
    openHandle();   // the fresh file, or the old one again when the rename failed
    // Only a successful rename clears the retry count; openHandle has already reset bytes_ to the
    // new file's size.
    if (renamed) linesUntilRetry_ = 0;
    return renamed;
}

void setLogRenameForTests(LogRenameFunction rename) { g_rename.store(rename ? rename : &moveFile); }

std::shared_ptr<LogFile> openLogFile(const char* name) {
    return LogFileTable::instance().open(name ? name : "");
}

void closeLogFile(const std::shared_ptr<LogFile>& file) { LogFileTable::instance().close(file); }

int openLogFileCount() { return LogFileTable::instance().count(); }

void setLogDataDirectory(const char* dir) {
    std::lock_guard<std::mutex> guard(g_rootMutex);
    if (!dir) {
        g_rootSet = false;
        g_root = RcString();
        return;
    }
    g_rootSet = true;
    g_root = dir;
    int n = g_root.length();
    // The separator lets logFilePath join names by plain append: C:\data becomes C:\data\, while
    // an empty dir stays empty.
    if (n > 0 && g_root.c_str()[n - 1] != '\\' && g_root.c_str()[n - 1] != '/') g_root.append("\\");
}

RcString logDataDirectory() {
    {
        std::lock_guard<std::mutex> guard(g_rootMutex);
        // Returned while set, even when empty; otherwise getDataDir is asked anew on each call,
        // outside the lock.
        if (g_rootSet) return g_root;
    }
    return getDataDir(nullptr, false);
}
