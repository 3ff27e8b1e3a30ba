// drvrig.exe stand-in: the driver tool lies outside this system.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "drvrig <arguments joined by blanks>" to <folder>\drvrig.log and writes the bytes of
// <folder>\drvrig-output.txt (when present) to standard output, as the tool's answer.
// Without it the program does nothing. Exit code 0 either way.
#include "standins/common/StandinTool.h"

int main(int argc, char** argv) {
    const std::string dir = standin::folder();
    if (dir.empty()) return 0;
    standin::appendLine(dir + "\\drvrig.log", standin::commandText("drvrig", argc, argv) + "\r\n");
    standin::printFile(dir + "\\drvrig-output.txt");
    return 0;
}
