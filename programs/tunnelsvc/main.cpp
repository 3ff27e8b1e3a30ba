#include <cstdio>

#include "core/service/ServerSteps.h"
#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/ProgramMain.h"
#include "core/sys/win/SystemLibraries.h"
#include "core/tls/win/TlsStartup.h"
#include "standins/simhost/win/SimulatedHost.h"

int main(int argc, char** argv, char** envp) {
    // Before any library is loaded: none from the working folder or PATH, where anyone
    // could put one that would then run with the service's rights.
    if (!restrictLibrarySearch())
        std::fprintf(stderr, "Aviso: a busca de bibliotecas não pôde ser restrita à pasta do sistema (erro %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    // The TLS provider comes first: without it the program does not run at all.
    if (!startTlsProvider()) {
        std::fprintf(stderr, "Error %d initializing Schannel SSL library. program will exit\n", 1);
        return 1;
    }
    registerServiceTypes();   // before anything reads the factory table
    startSimulatedHostWhenAsked();   // CV_SIMULATED_NETWORK=on: a run on a machine without the drivers
    registerServerSteps();
    return programMain(argc, argv, envp);
}
