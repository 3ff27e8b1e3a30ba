/*
 * Holds the fixed log lines written around a crash dump, and formats the dump file name, the
 * command line of the external dump helper and the exception lines into caller buffers. Each
 * formatter reports through fits whether snprintf produced the whole text.
 */
#include "core/crash/CrashTexts.h"

#include <cstdio>
#include <cstring>

const char* const kFullDumpMark = "FULLDUMP";
const char* const kMiniDumpMark = "MINIDUMP";
const char* const kExitAtCrashLine = "MINIDUMP: Opção 'Exit at Crash' está ativa. Saindo...";
const char* const kHelperNotStartedLine =
    "MINIDUMP: Erro executando faultscribe, usando versão interna";
const char* const kHelperFailedLine =
    "MINIDUMP: faultscribe retornou erro mas não usarei a versão interna";
const char* const kHelperTimedOutLine =
    "MINIDUMP: faultscribe não terminou no tempo esperado; o dump pode estar incompleto";
const char* const kInProcessDumpFailedLine =
    "MINIDUMP: Erro gerando dump, mensagem de erro segue abaixo";

namespace {

// snprintf gives a negative value on error and the untruncated length otherwise, so a result of
// size or more means the text was cut; the buffer then holds the cut prefix.
bool fits(int written, size_t size) { return written >= 0 && static_cast<size_t>(written) < size; }

}  // namespace

bool formatDumpFileName(char* out, size_t size, const char* folder, const CrashTime& t) {
    // Every field but the year is zero-padded to two digits, and the name is joined to folder with
    // a backslash.
    int n = std::snprintf(out, size, "%s\\CvMiniDump_%d-%02d-%02d_%02d-%02d-%02d.dmp", folder,
                          t.year, t.month, t.day, t.hour, t.minute, t.second);
    return fits(n, size);
}

bool formatCrashHelperCommand(char* out, size_t size, unsigned long processId,
                              unsigned long threadId, uint64_t exceptionPointers,
                              const char* dumpPath, bool fullDump) {
    // A path containing a space is wrapped in double quotes so that the helper gets it as one
    // argument; other paths go in bare.
    const char* quote = std::strchr(dumpPath, ' ') ? "\"" : "";
    // The exception-pointer value is written in hex with no prefix, and " full" is added only for
    // a full dump.
    int n = std::snprintf(out, size, "%s %lu %lu %llX %s%s%s%s", kCrashHelperProgram, processId,
                          threadId, static_cast<unsigned long long>(exceptionPointers), quote,
                          dumpPath, quote, fullDump ? " full" : "");
    return fits(n, size);
}

bool formatExceptionLine(char* out, size_t size, const char* tag, unsigned long code,
                         uint64_t address) {
    int n = std::snprintf(out, size, "MINIDUMP: %s: Exception: code 0x%08lx, address 0x%08llx",
                          tag, code, static_cast<unsigned long long>(address));
    return fits(n, size);
}

bool formatCauseLine(char* out, size_t size, unsigned long code, uint64_t address) {
    int n = std::snprintf(out, size, "MINIDUMP cause: 0x%08lx, address 0x%08llx", code,
                          static_cast<unsigned long long>(address));
    return fits(n, size);
}

bool formatUncaughtCxxLine(char* out, size_t size, const char* tag, const char* what) {
    int n = std::snprintf(out, size, "MINIDUMP: %s: exceção C++ não tratada: %s", tag, what);
    return fits(n, size);
}
