#include <cstdio>

#include "core/service/ServerSteps.h"
#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/ProgramMain.h"
#include "core/tls/win/TlsStartup.h"

int main(int argc, char** argv, char** envp) {
    // The TLS provider comes first: without it the program does not run at all.
    if (!startTlsProvider()) {
        std::fprintf(stderr, "Error %d initializing Schannel SSL library. program will exit\n", 1);
        return 1;
    }
    registerServiceTypes();   // before anything reads the factory table
    registerServerSteps();
    return programMain(argc, argv, envp);
}
