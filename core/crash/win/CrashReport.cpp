#include "core/crash/win/CrashReport.h"

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "core/app/ServerMode.h"
#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/crash/CrashTexts.h"
#include "core/log/Log.h"
#include "core/sys/win/Handles.h"
#include "core/text/LocalTime.h"
#include "core/sys/win/SehGuard.h"

namespace {

volatile LONG gDumpCounter = 0;
volatile DWORD gHelperWaitMs = kCrashHelperWaitMs;
// The thread writing the first report, and whether it has finished (dump and text file).
volatile DWORD gFirstReportThread = 0;
volatile LONG gFirstReportFinished = 0;

// Appends the system's message text for an error to the log (default language, at most
// 255 characters).
void logSystemMessage(LogChannel* channel, DWORD error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                             sizeof text - 1, nullptr);
    if (n == 0) std::snprintf(text, sizeof text, "erro %lu", static_cast<unsigned long>(error));
    // The system's text ends in CR LF; the log line adds its own.
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) text[--len] = '\0';
    writeLogRaw(channel, text);
}

void writeTextLine(HANDLE file, const char* text) {
    if (!file || file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
}

// A later fault on another thread must not end the process while the first report is
// still writing its dump and text file: wait for it, within a bound.
void waitForFirstReport() {
    if (gDumpCounter < 1 || gFirstReportFinished) return;
    if (gFirstReportThread == GetCurrentThreadId()) return;
    const DWORD bound = gHelperWaitMs + 30000;
    const DWORD start = GetTickCount();
    while (!gFirstReportFinished && GetTickCount() - start < bound) Sleep(50);
}

[[noreturn]] void endProcessAfterCrash() {
    waitForFirstReport();
    // Not ExitProcess: the faulting code may hold locks that the exit path needs.
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    ExitProcess(kCrashExitCode);
}

void exceptionFacts(EXCEPTION_POINTERS* exception, unsigned long& code, uint64_t& address) {
    code = 0;
    address = 0;
    if (exception && exception->ExceptionRecord) {
        code = exception->ExceptionRecord->ExceptionCode;
        address = reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    }
}

LONG WINAPI globalHandler(EXCEPTION_POINTERS* exception) {
    writeCrashReport("GLOBAL_HANDLER", globalLogChannel(), exception, false);
    waitForFirstReport();
    return EXCEPTION_EXECUTE_HANDLER;
}

// The C++ runtime ends the program (an exception that nothing caught, a noexcept
// function that threw ...): no fault to describe, so the report shows this thread as it
// is now, whose stack still holds the throw (the runtime unwinds nothing first).
[[noreturn]] void terminateHandler() {
    char line[512];
    if (std::exception_ptr current = std::current_exception()) {
        const char* what = "?";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();   // lives while `current` holds the exception
        } catch (...) {
        }
        if (formatUncaughtCxxLine(line, sizeof line, "GLOBAL_HANDLER", what))
            writeLogRaw(globalLogChannel(), line);
    }
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kCxxTerminateCode;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    RtlCaptureContext(&context);
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    EXCEPTION_POINTERS pointers{&record, &context};
    writeCrashReport("GLOBAL_HANDLER", globalLogChannel(), &pointers, false);
    waitForFirstReport();
    std::abort();
}

}  // namespace

void installCrashFilter() {
    SetUnhandledExceptionFilter(globalHandler);
    std::set_terminate(terminateHandler);
}

void announceCrashSettings() {
    if (exitAtCrash()) writeLog(nullptr, kLogInfo, "%s", "MANAGER: Reinicio automático em caso de falha ativado.");
    if (fullDumpAtCrash()) writeLog(nullptr, kLogInfo, "%s", "MANAGER: Fulldump em caso de falha ativado.");
}

long crashReportCount() { return gDumpCounter; }

void setCrashHelperWaitForTests(unsigned milliseconds) { gHelperWaitMs = milliseconds; }

bool writeDumpInProcess(const char* path, EXCEPTION_POINTERS* exception, LogChannel* channel) {
    UniqueHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD error = 0;
    if (!file) {
        error = GetLastError();
    } else {
        MINIDUMP_EXCEPTION_INFORMATION info{};
        info.ThreadId = GetCurrentThreadId();
        info.ExceptionPointers = exception;
        info.ClientPointers = FALSE;
        MINIDUMP_TYPE type = fullDumpAtCrash() ? MiniDumpWithFullMemory : MiniDumpNormal;
        if (MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), type,
                              exception ? &info : nullptr, nullptr, nullptr))
            return true;
        error = GetLastError();
    }
    writeLogRaw(channel, kInProcessDumpFailedLine);
    logSystemMessage(channel, error);
    return false;
}

// The crash helper's full path in our program's folder, when a file of that name is there.
// Otherwise false with the error to report (no heap use: this runs in a crashed process).
bool crashHelperPath(char* out, DWORD size, DWORD& error) {
    const DWORD n = GetModuleFileNameA(nullptr, out, size);
    if (n == 0 || n >= size) {
        error = n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    char* slash = std::strrchr(out, '\\');
    const size_t folder = slash ? static_cast<size_t>(slash - out) : 0;
    if (std::snprintf(out + folder, size - folder, "\\%s", kCrashHelperProgram) >= static_cast<int>(size - folder)) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    const DWORD attributes = GetFileAttributesA(out);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

bool makeDump(const char* path, EXCEPTION_POINTERS* exception, LogChannel* channel) {
    char command[MAX_PATH * 2 + 128];
    if (!formatCrashHelperCommand(command, sizeof command, GetCurrentProcessId(),
                                  GetCurrentThreadId(), reinterpret_cast<uintptr_t>(exception),
                                  path, fullDumpAtCrash()))
        return writeDumpInProcess(path, exception, channel);

    char helper[MAX_PATH * 2];
    DWORD error = 0;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!crashHelperPath(helper, sizeof helper, error) ||
        !CreateProcessA(helper, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        if (error == 0) error = GetLastError();
        writeLogRaw(channel, kHelperNotStartedLine);
        logSystemMessage(channel, error);
        return writeDumpInProcess(path, exception, channel);
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.get(), gHelperWaitMs) != WAIT_OBJECT_0) {
        writeLogRaw(channel, kHelperTimedOutLine);
        return true;
    }
    DWORD exitCode = 0;
    if (GetExitCodeProcess(processHandle.get(), &exitCode) && exitCode != 0)
        writeLogRaw(channel, kHelperFailedLine);
    return true;
}

void writeCrashReport(const char* tag, LogChannel* channel, EXCEPTION_POINTERS* exception,
                      bool force) {
    unsigned long code = 0;
    uint64_t address = 0;
    exceptionFacts(exception, code, address);
    char line[MAX_PATH * 2 + 64];

    UniqueHandle text;
    bool first = force || InterlockedIncrement(&gDumpCounter) == 1;
    const bool firstOfRun = first && !force;
    if (firstOfRun) gFirstReportThread = GetCurrentThreadId();
    if (first) {
        RcString folder = getDataDir("Minidump", true);
        CreateDirectoryA(folder.c_str(), nullptr);   // failure ignored
        // The same local time as the log lines around the report.
        std::tm now{};
        if (!toLocalTime(std::time(nullptr), now)) std::memset(&now, 0, sizeof now);
        CrashTime when{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                       now.tm_hour,        now.tm_min,     now.tm_sec};
        char dumpName[MAX_PATH * 2];
        if (!formatDumpFileName(dumpName, sizeof dumpName, folder.c_str(), when))
            dumpName[0] = '\0';
        char textName[MAX_PATH * 2 + 8];
        std::snprintf(textName, sizeof textName, "%s.txt", dumpName);
        // Both files are created over whatever bears their names: never through a junction
        // or link, which could point outside the data directory.
        const RcString base = getDataDir(nullptr, true);
        const bool refused = dumpName[0] && (linkBelow(base.c_str(), dumpName) || linkBelow(base.c_str(), textName));
        if (refused) {
            std::snprintf(line, sizeof line, "MINIDUMP: dump recusado: %s passa por uma junção ou link simbólico",
                          dumpName);
            writeLogRaw(channel, line);
            dumpName[0] = '\0';
        }

        if (dumpName[0] && makeDump(dumpName, exception, channel)) {
            std::snprintf(line, sizeof line, "MINIDUMP file created: %s", dumpName);
            writeLogRaw(channel, line);
            formatCauseLine(line, sizeof line, code, address);
            writeLogRaw(channel, line);
        }

        if (dumpName[0])
            text.reset(CreateFileA(textName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!text && !refused) {
            std::snprintf(line, sizeof line, "MINIDUMP Erro criando %s [%lu]", textName,
                          static_cast<unsigned long>(GetLastError()));
            writeLogRaw(channel, line);
        }
        writeTextLine(text.get(), fullDumpAtCrash() ? kFullDumpMark : kMiniDumpMark);
        UniqueHandle dump(CreateFileA(dumpName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        if (dump && GetFileSizeEx(dump.get(), &size)) {
            std::snprintf(line, sizeof line, "MINIDUMP: File Size=%llu",
                          static_cast<unsigned long long>(size.QuadPart));
            writeTextLine(text.get(), line);
            writeLogRaw(channel, line);
        }
    }

    formatExceptionLine(line, sizeof line, tag, code, address);
    writeTextLine(text.get(), line);
    writeLogRaw(channel, line);
    std::snprintf(line, sizeof line, "MINIDUMP: %s: STACK DUMP: indisponível", tag);
    writeLogRaw(channel, line);

    if (serverMode() != kServerModeNone) endProcessAfterCrash();
    if (exitAtCrash()) {
        writeTextLine(text.get(), kExitAtCrashLine);
        writeLogRaw(channel, kExitAtCrashLine);
        text.reset();   // the process ends without unwinding
        endProcessAfterCrash();
    }
    text.reset();   // the text file is complete before the first report counts as finished
    if (firstOfRun) InterlockedExchange(&gFirstReportFinished, 1);
}

void writeGuardedCrashReport(const char* tag, LogChannel* channel, bool force) {
    writeCrashReport(tag, channel, lastGuardedFault(), force);
}
