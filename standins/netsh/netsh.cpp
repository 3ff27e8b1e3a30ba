// netsh.exe stand-in: the system's firewall tool does nothing here.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "netsh <arguments as the command line gave them>" to <folder>\netsh.log. Without it the
// program does nothing. Exit code 0 either way.
#include <cstring>
#include <string>

#include "standins/common/StandinTool.h"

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
    const std::string dir = standin::folder();
    if (dir.empty()) return 0;
    standin::appendLine(dir + "\\netsh.log", "netsh " + arguments() + "\r\n");
    return 0;
}
