#include "core/service/win/StartupSteps.h"

#include <atomic>

namespace {
std::atomic<bool> gDebugFlag{false};
}  // namespace

void installCrashFilter() {}
void startProcessTracking(const RcString&) {}
void initSocketLayer(int) {}
void setupEventQueues() {}
void setupLogFiles(const RcString&) {}
void setLoggerDebugFlag(bool on) { gDebugFlag = on; }
bool loggerDebugFlag() { return gDebugFlag; }
void loadNetworkConfig() {}
void setupSessionTable() {}
void setConnectionLimitPerIp(uint32_t) {}
void loadUserBase() {}
void createSingleInstanceServices() {}
void writeGlobalLogInfo(const char*) {}
void rebuildServiceInstance(const RcString&, const RcString&) {}
void setManagerPort(int) {}
void startServices() {}
void startTimerThread() {}

void shutdownAllServices() {}
void stopTimerThread() {}
void shutdownUserBase() {}
void teardownSessionTable() {}
void releaseNetworkConfig() {}
bool managerInstanceExists() { return false; }
void teardownEventQueues() {}
