// Crash reports: a memory dump of the process below the data directory ("Minidump"), a
// short text file beside it, and the facts in a log, written with the crash-time writer.
// The dump is written by the crash helper program when it can be started, else in-process.
// Only the first crash of a run writes a dump; later ones only add their lines to the log.
#pragma once

#include <windows.h>

class LogChannel;

// Makes the process's unhandled-exception filter report with tag "GLOBAL_HANDLER" on the
// global log channel; the process then ends. Installs the same report as the C++
// runtime's terminate handler (a C++ exception that nothing catches, among others), which
// then aborts the process.
void installCrashFilter();

// Start-up: says in the global log which of ExitAtCrash and FullDumpAtCrash are on.
void announceCrashSettings();

// Writes the crash report. force: write a dump even when one was written already.
// With ExitAtCrash (or a mail/proxy server mode) the process ends here with 0xADE05.
void writeCrashReport(const char* tag, LogChannel* channel, EXCEPTION_POINTERS* exception,
                      bool force);

// For a fault that a structured-exception guard caught on the calling thread: reports it
// with the exception record and context the guard kept (lastGuardedFault).
void writeGuardedCrashReport(const char* tag, LogChannel* channel, bool force);

// Dump through the crash helper; falls back to writeDumpInProcess when the helper cannot
// be started. True when a dump writer ran successfully (the helper counts whatever it
// returned).
bool makeDump(const char* path, EXCEPTION_POINTERS* exception, LogChannel* channel);
bool writeDumpInProcess(const char* path, EXCEPTION_POINTERS* exception, LogChannel* channel);

// Number of crash reports started in this run.
long crashReportCount();

// How long a crashed process waits for the crash helper (kCrashHelperWaitMs unless a
// test shortens it).
void setCrashHelperWaitForTests(unsigned milliseconds);
