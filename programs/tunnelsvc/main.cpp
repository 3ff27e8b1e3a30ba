#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/ProgramMain.h"

int main(int argc, char** argv, char** envp) {
    registerServiceTypes();   // before anything reads the factory table
    return programMain(argc, argv, envp);
}
