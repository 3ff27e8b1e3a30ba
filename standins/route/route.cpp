// route.exe stand-in: the system's route tool is absent here.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "route <arguments joined by blanks>" to <folder>\route.log, and "route print" writes the
// bytes of <folder>\route-print.txt (when present) to standard output. Without it the
// program does nothing. Exit code 0 either way, as the system's tool exits after a change
// that it could not make.
#include "standins/common/StandinTool.h"

int main(int argc, char** argv) {
    const std::string dir = standin::folder();
    if (dir.empty()) return 0;
    standin::appendLine(dir + "\\route.log", standin::commandText("route", argc, argv) + "\r\n");
    if (argc >= 2 && _stricmp(argv[1], "print") == 0) standin::printFile(dir + "\\route-print.txt");
    return 0;
}
