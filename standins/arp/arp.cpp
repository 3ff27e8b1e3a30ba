// arp.exe stand-in: Wine's arp prints nothing and changes nothing.
//
// With the environment variable CV_STANDIN_DIR set to a folder, every run appends one line
// "arp <arguments joined by blanks>" to <folder>\arp.log. Without it the program does
// nothing. Exit code 0 either way.
#include "standins/common/StandinTool.h"

int main(int argc, char** argv) {
    const std::string dir = standin::folder();
    if (dir.empty()) return 0;
    standin::appendLine(dir + "\\arp.log", standin::commandText("arp", argc, argv) + "\r\n");
    return 0;
}
