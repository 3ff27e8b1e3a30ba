// route.exe stand-in: the system's route tool is absent here.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "route <arguments joined by blanks>" to <folder>\route.log, and "route print" writes the
// bytes of <folder>\route-print.txt (when present) to standard output. Without it the
// program does nothing. Exit code 0 either way, as the system's tool exits after a change
// that it could not make.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string folder() {
    char value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableA("CV_STANDIN_DIR", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void appendLine(const std::string& path, const std::string& line) {
    // Several runs may append at once: each writes its line with one call at the end.
    HANDLE f = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
    ::CloseHandle(f);
}

void printFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) std::fwrite(buffer, 1, n, stdout);
    std::fclose(f);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = folder();
    if (dir.empty()) return 0;
    std::string line = "route";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    appendLine(dir + "\\route.log", line + "\r\n");
    if (argc >= 2 && _stricmp(argv[1], "print") == 0) printFile(dir + "\\route-print.txt");
    return 0;
}
