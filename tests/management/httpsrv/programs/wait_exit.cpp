// Waits for a process (by id, given as the argument) to end and prints its whole exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    HANDLE p = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, std::strtoul(argv[1], nullptr, 10));
    if (!p) return 2;
    if (::WaitForSingleObject(p, 60000) != WAIT_OBJECT_0) return 3;
    DWORD code = 0;
    if (!::GetExitCodeProcess(p, &code)) return 4;
    std::printf("%lu\n", static_cast<unsigned long>(code));
    return 0;
}
