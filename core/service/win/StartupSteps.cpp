#include "core/service/win/StartupSteps.h"

void loadUserBase() {}
void setManagerPort(int) {}

void shutdownUserBase() {}
