// Sleeps for a minute (or the seconds given) and exits with 7.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 7;
}
