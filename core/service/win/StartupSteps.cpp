#include "core/service/win/StartupSteps.h"

void loadNetworkConfig() {}
void setupSessionTable() {}
void setConnectionLimitPerIp(uint32_t) {}
void loadUserBase() {}
void setManagerPort(int) {}

void shutdownUserBase() {}
void teardownSessionTable() {}
void releaseNetworkConfig() {}
