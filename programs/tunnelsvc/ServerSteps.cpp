// The service body's start-up and orderly shutdown, one row per step in the order it runs.
// A row names its step and calls the module that owns it; a new step is one more row.
#include "core/service/ServerSteps.h"

#include <iterator>

#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/app/win/DataDirectoryAccess.h"
#include "core/app/win/ProcessGlobals.h"
#include "core/crash/win/CrashReport.h"
#include "core/log/EventQueue.h"
#include "core/log/Log.h"
#include "core/net/win/Connection.h"
#include "core/net/win/NetworkConfigStore.h"
#include "core/net/win/SessionTable.h"
#include "core/net/win/SocketLayer.h"
#include "core/proctrack/win/ProcessTracking.h"
#include "core/service/win/RunningServices.h"
#include "core/sys/win/SystemHelpers.h"
#include "core/timers/win/ServiceTimers.h"
#include "management/server/win/ServiceManager.h"
#include "management/userbase/win/UserBaseService.h"

namespace {

// A step that reports its own failures in its module's log, or has none to report.
template <auto Step>
bool selfReported(const ServerRun&, RcString&) {
    Step();
    return true;
}

// A step whose false is a failure without a line of its own.
template <auto Step>
bool unreported(const ServerRun&, RcString&) {
    return Step();
}

// A step that gives its failure's line.
template <auto Step>
bool withFailureText(const ServerRun&, RcString& failure) {
    return Step(failure);
}

bool trackProcesses(const ServerRun&, RcString& failure) {
    return startProcessTracking(getDataDir("logs/proc_track.log", false).c_str(), failure);
}

bool startSocketLayer(const ServerRun&, RcString&) {
    initSocketLayer(kSocketStartupProbe);
    return true;
}

bool openLogFiles(const ServerRun&, RcString&) {
    initLogging(globalLogFileName().c_str());
    return true;
}

bool limitConnectionsPerAddress(const ServerRun&, RcString&) {
    if (maxConnectionsPerIp() != 0) setMaxConnectionsPerIp(maxConnectionsPerIp());
    return true;
}

bool writePathValue(const ServerRun& run, RcString& failure) {
    return !run.serviceMode || writeProgramPathValue(failure);
}

// Debug lines are for the start-up steps above this one only.
bool endStartupDebug(const ServerRun&, RcString&) {
    setDebugFlag(false);
    return true;
}

bool stopTimers(const ServerRun&, RcString&) {
    stopTimerThread();   // false only when it was stopped already
    return true;
}

// The timer thread is stopped once more, should a step since have started it again.
bool releaseGlobals(const ServerRun&, RcString&) {
    stopTimerThread();
    releaseProcessGlobals();
    return true;
}

const ServerStep kStartup[] = {
    {"program directory", unreported<enterProgramDirectory>},
    {"crash filter", selfReported<installCrashFilter>},
    {"data directory", withFailureText<claimDataDirectory>, true},
    {"data directory access list", withFailureText<secureDataDirectory>},
    {"process tracking", trackProcesses},
    {"socket layer", startSocketLayer},
    {"process globals", selfReported<initProcessGlobals>},
    {"configuration settings", selfReported<readCfgSettings>},
    {"event queues", selfReported<initEventQueues>},
    {"log files", openLogFiles},
    {"debug flag from CV_SET_DEBUG", selfReported<setDebugFlagFromEnvironment>},
    {"network configuration", selfReported<loadNetworkConfig>},
    {"session table", selfReported<initSessionTable>},
    {"connections per address", limitConnectionsPerAddress},
    {"user base", selfReported<initUserBase>},
    {"single-instance services", selfReported<createStartupServices>},
    {"crash settings notice", selfReported<announceCrashSettings>},
    {"service-mode Path value", writePathValue},
    {"debug flag off", endStartupDebug},
    {"service instances", selfReported<rebuildServiceInstances>},
    {"MANAGER port", withFailureText<applyCommandLinePort>},
    {"services", selfReported<startServices>},
    {"timer thread", unreported<startTimerThread>},
};

const ServerStep kShutdown[] = {
    {"services", unreported<shutdownAllServices>},
    {"timer thread", stopTimers},
    {"user base", selfReported<shutdownProcessUserBase>},
    {"session table", selfReported<closeSessionTable>},
    {"network configuration", selfReported<closeNetworkConfig>},
    {"process globals", releaseGlobals},
    {"event queues", unreported<shutdownEventQueues>},
};

}  // namespace

void registerServerSteps() {
    setServerSteps(ServerStepTable{kStartup, std::size(kStartup)},
                   ServerStepTable{kShutdown, std::size(kShutdown)});
}
