#include "core/service/win/StartupSteps.h"

void loadNetworkConfig() {}
void setupSessionTable() {}
void setConnectionLimitPerIp(uint32_t) {}
void loadUserBase() {}
void createSingleInstanceServices() {}
void rebuildServiceInstance(const RcString&, const RcString&) {}
void setManagerPort(int) {}
void startServices() {}

void shutdownAllServices() {}
void shutdownUserBase() {}
void teardownSessionTable() {}
void releaseNetworkConfig() {}
