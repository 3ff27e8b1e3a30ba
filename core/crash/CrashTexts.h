// Names and lines of a crash report: the dump file name, the crash helper's command line
// and the lines of the text file and the log. Formatted into caller buffers (no heap use:
// these run inside a crashed process).
#pragma once

#include <cstddef>
#include <cstdint>

// Exit code of a process ended by the crash handling.
constexpr unsigned kCrashExitCode = 0xADE05;

// Exception code of the report of a program that the C++ runtime ends (std::terminate):
// the code the runtime raises C++ exceptions with, as the crash filter sees an uncaught one.
constexpr unsigned long kCxxTerminateCode = 0x20474343;

// Name of the crash helper program. It is started only from our own program's folder, by
// its full path: a search (the working folder, PATH) could find a program someone put
// there, which would then run with the service's rights.
constexpr const char* kCrashHelperProgram = "faultscribe.exe";

// How long the crashed process waits for the crash helper to write the dump.
constexpr unsigned kCrashHelperWaitMs = 120000;

struct CrashTime {
    int year, month, day, hour, minute, second;
};

// "<folder>\CvMiniDump_YYYY-MM-DD_hh-mm-ss.dmp". False when it does not fit.
bool formatDumpFileName(char* out, size_t size, const char* folder, const CrashTime& when);

// "faultscribe.exe <pid> <tid> <exception pointers, full width hex> <dump path>[ full]".
// A path with blanks is put in double quotes so that it stays one argument.
bool formatCrashHelperCommand(char* out, size_t size, unsigned long processId,
                              unsigned long threadId, uint64_t exceptionPointers,
                              const char* dumpPath, bool fullDump);

// "MINIDUMP: <tag>: Exception: code 0x<code>, address 0x<address>". The address is
// written with at least eight digits and as many as it needs.
bool formatExceptionLine(char* out, size_t size, const char* tag, unsigned long code,
                         uint64_t address);
// "MINIDUMP cause: 0x<code>, address 0x<address>".
bool formatCauseLine(char* out, size_t size, unsigned long code, uint64_t address);

// Fixed texts.
extern const char* const kFullDumpMark;            // "FULLDUMP"
extern const char* const kMiniDumpMark;            // "MINIDUMP"
extern const char* const kExitAtCrashLine;         // "MINIDUMP: Opção 'Exit at Crash' ..."
extern const char* const kHelperNotStartedLine;    // "MINIDUMP: Erro executando faultscribe..."
extern const char* const kHelperFailedLine;        // "MINIDUMP: faultscribe retornou erro..."
extern const char* const kHelperTimedOutLine;      // the helper did not finish in time
extern const char* const kInProcessDumpFailedLine; // "MINIDUMP: Erro gerando dump..."

// "MINIDUMP: <tag>: exceção C++ não tratada: <what>".
bool formatUncaughtCxxLine(char* out, size_t size, const char* tag, const char* what);
