// Helper program for the system-helper tests, started as a child process.
//   print TEXT CODE      writes TEXT to standard output, exits with CODE (0x.. allowed)
//   repeat N CHAR        writes N copies of CHAR, exits 0
//   sleep MS             sleeps, exits 0
//   cat                  copies standard input to standard output until end of file
//   hang TEXT EVENT      writes TEXT, then waits for the named event (a child that does not
//                        end by itself; the event only spares a failed test a stray process).
//                        Exits 102 if the event does not exist.
//   overflow FILE MODE   winPrintf of a 5000-byte text into FILE; MODE "service" sets the
//                        service-process flag first. Exits 77 if winPrintf returns.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/sys/win/MyStdio.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

void writeOut(const char* data, size_t n) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    while (n > 0) {
        if (!::WriteFile(out, data, static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return;
        data += written;
        n -= written;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "print" && argc >= 4) {
        writeOut(argv[2], std::strlen(argv[2]));
        return static_cast<int>(std::strtoul(argv[3], nullptr, 0));
    }
    if (mode == "repeat" && argc >= 4) {
        std::string text(std::strtoul(argv[2], nullptr, 0), argv[3][0]);
        writeOut(text.data(), text.size());
        return 0;
    }
    if (mode == "sleep" && argc >= 3) {
        ::Sleep(std::strtoul(argv[2], nullptr, 0));
        return 0;
    }
    if (mode == "cat") {
        HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char buf[512];
        DWORD n = 0;
        while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) writeOut(buf, n);
        return 0;
    }
    if (mode == "hang" && argc >= 4) {
        HANDLE release = ::OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
        if (!release) return 102;
        writeOut(argv[2], std::strlen(argv[2]));
        ::WaitForSingleObject(release, INFINITE);
        ::CloseHandle(release);
        return 0;
    }
    if (mode == "overflow" && argc >= 4) {
        setInServiceProcess(std::strcmp(argv[3], "service") == 0);
        WinFile* f = winFopen(argv[2], "w");
        if (!f) return 78;
        std::string big(5000, 'x');
        winPrintf(f, "%s", big.c_str());
        return 77;
    }
    return 101;
}
