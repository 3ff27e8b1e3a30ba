#include "core/service/win/ServiceBody.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/app/ServerMode.h"
#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/app/win/MachineKey.h"
#include "core/app/win/ProcessGlobals.h"
#include "core/app/win/ProgramTitle.h"
#include "core/crash/win/CrashReport.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/net/win/Connection.h"
#include "core/net/win/NetworkConfigStore.h"
#include "core/net/win/SessionTable.h"
#include "core/net/win/SocketLayer.h"
#include "core/proctrack/win/ProcessTracking.h"
#include "core/registry/win/RegistryKey.h"
#include "core/service/win/ConsoleWait.h"
#include "core/service/win/RunningServices.h"
#include "core/service/win/ServiceWrapper.h"
#include "core/service/win/StartupSteps.h"
#include "core/timers/win/ServiceTimers.h"

namespace {

ServerWaitHook gWaitHook = nullptr;

// The program's directory becomes the current directory (and drive).
void enterProgramDirectory() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return;
    path[n] = '\0';
    char* slash = std::strrchr(path, '\\');
    if (!slash) return;
    *slash = '\0';
    if (path[0] && path[1] == ':' && path[2] == '\0') {
        path[2] = '\\';   // "C:" alone would mean the drive's current directory
        path[3] = '\0';
    }
    SetCurrentDirectoryA(path);
}

// Writes the program directory as "Path" under the configuration root.
void writeProgramPathValue() {
    RegistryKey key;
    if (!openLocalMachineKey(key, kCfgRoot)) return;
    if (!key.writeString("Path", programDirectory()))
        writeLog(nullptr, kLogError, "MANAGER: Não foi possível gravar o valor Path em %s", kCfgRoot);
}

void waitForStop(bool serviceMode) {
    if (gWaitHook) {
        gWaitHook(serviceMode);
        return;
    }
    if (serviceMode) {
        if (HANDLE stop = serverStopEvent()) WaitForSingleObject(stop, INFINITE);
    } else {
        waitForConsoleEnd();
    }
}

}  // namespace

int runServer(bool serviceMode) {
    // 1-4: directory, crash filter, child-process tracking, socket layer.
    enterProgramDirectory();
    installCrashFilter();
    startProcessTracking(getDataDir("logs/proc_track.log", false).c_str());
    initSocketLayer(1);

    // 5: server globals.
    initProcessGlobals();
    readCfgSettings();
    const RcString globalLog = globalLogFileName();
    initEventQueues();
    initLogging(globalLog.c_str());
    setDebugFlagFromEnvironment();
    loadNetworkConfig();
    initSessionTable();
    if (maxConnectionsPerIp() != 0) setMaxConnectionsPerIp(maxConnectionsPerIp());
    loadUserBase();
    createStartupServices();
    if (exitAtCrash()) writeLog(nullptr, kLogInfo, "%s", "MANAGER: Reinicio automático em caso de falha ativado.");
    if (fullDumpAtCrash()) writeLog(nullptr, kLogInfo, "%s", "MANAGER: Fulldump em caso de falha ativado.");

    // 6-11.
    if (serviceMode) writeProgramPathValue();
    setDebugFlag(false);
    rebuildServiceInstances();
    if (commandLinePort() != 0) setManagerPort(commandLinePort());
    startServices();
    startTimerThread();

    // 12-13.
    waitForStop(serviceMode);
    Sleep(3000);
    if (!serviceMode) consoleWaitFinished();
    return 0;
}

void shutdownServer() {
    shutdownAllServices();   // keeps the instances when connections would not end
    stopTimerThread();
    shutdownUserBase();
    closeSessionTable();
    closeNetworkConfig();
    stopTimerThread();   // once more, when it is still running
    // The command lock lives as long as the process; it is never deleted while a
    // management instance could still take it.
    releaseProcessGlobals();
    shutdownEventQueues();
}

void setServerWaitHookForTests(ServerWaitHook hook) { gWaitHook = hook; }
