// netsh.exe stand-in: the system's firewall tool does nothing here.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "netsh <arguments as the command line gave them>" to <folder>\netsh.log. Without it the
// program does nothing. Exit code 0 either way.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The command line after the program's name, quotes kept (the rule names are quoted).
std::string arguments() {
    const char* line = ::GetCommandLineA();
    if (*line == '"') {
        line = std::strchr(line + 1, '"');
        line = line ? line + 1 : "";
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    return line;
}

}  // namespace

int main() {
    char dir[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableA("CV_STANDIN_DIR", dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) return 0;
    const std::string line = "netsh " + arguments() + "\r\n";
    // Several runs may append at once: each writes its line with one call at the end.
    HANDLE f = ::CreateFileA((std::string(dir, n) + "\\netsh.log").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(f);
    return 0;
}
