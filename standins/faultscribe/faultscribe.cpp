// faultscribe: writes the memory dump of a crashed process from outside it.
//
//   faultscribe.exe <process id> <thread id> <exception pointers (hex)> <dump path> [full]
//
// The exception pointers are an address inside the crashed process (0: no exception
// information). The crashed process waits for us. Exit code 0 when the dump was written.
#include <windows.h>
#include <dbghelp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum ExitCode {
    kOk = 0,
    kBadArguments = 2,
    kCannotOpenProcess = 3,
    kCannotCreateFile = 4,
    kDumpFailed = 5,
};

bool parseUnsigned(const char* text, int base, unsigned long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, base);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "uso: faultscribe <pid> <tid> <exception pointers> <dump> [full]\n");
        return kBadArguments;
    }
    unsigned long long pid = 0, tid = 0, pointers = 0;
    if (!parseUnsigned(argv[1], 10, pid) || !parseUnsigned(argv[2], 10, tid) ||
        !parseUnsigned(argv[3], 16, pointers)) {
        std::fprintf(stderr, "faultscribe: argumentos invalidos\n");
        return kBadArguments;
    }
    bool full = argc == 6 && _stricmp(argv[5], "full") == 0;
    if (argc == 6 && !full) {
        std::fprintf(stderr, "faultscribe: argumento desconhecido: %s\n", argv[5]);
        return kBadArguments;
    }

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE,
                                 FALSE, static_cast<DWORD>(pid));
    if (!process) {
        std::fprintf(stderr, "faultscribe: processo %llu: erro %lu\n", pid, GetLastError());
        return kCannotOpenProcess;
    }
    HANDLE file = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "faultscribe: %s: erro %lu\n", argv[4], GetLastError());
        CloseHandle(process);
        return kCannotCreateFile;
    }

    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = static_cast<DWORD>(tid);
    info.ExceptionPointers = reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(pointers));
    info.ClientPointers = TRUE;   // the address is one of the crashed process
    MINIDUMP_TYPE type = full ? MiniDumpWithFullMemory : MiniDumpNormal;
    BOOL ok = MiniDumpWriteDump(process, static_cast<DWORD>(pid), file, type,
                                pointers ? &info : nullptr, nullptr, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    CloseHandle(process);
    if (!ok) {
        std::fprintf(stderr, "faultscribe: dump falhou: erro %lu\n", error);
        return kDumpFailed;
    }
    return kOk;
}
