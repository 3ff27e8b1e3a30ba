#include "core/service/win/ProgramMain.h"

int main(int argc, char** argv, char** envp) { return programMain(argc, argv, envp); }
