/*
 * Fills the process globals in a fixed order at start-up and empties them at shutdown, calling
 * each concept's own setter and clearer.
 */
#include "core/app/win/ProcessGlobals.h"

#include "core/app/win/CommandLock.h"
#include "core/app/win/DataDirectory.h"
#include "core/app/win/HostName.h"
#include "core/app/win/MachineKey.h"
#include "core/app/win/ProgramTitle.h"

void initProcessGlobals() {
    setRegistryRoots();
    setErrorPagesDir();
    commandLock();
    initHostName();
    initProgramTitle();
}

void releaseProcessGlobals() {
    clearRegistryRoots();
    clearErrorPagesDir();
    clearProgramTitle();
    clearHostName();
}
