/*
 * Keeps the installed steps in file-local pointers; each public step calls its pointer only when
 * one is set, so calls made before installation do nothing.
 */
#include "core/service/win/StartupSteps.h"

namespace {
void (*g_loadUserBase)() = nullptr;
void (*g_shutdownUserBase)() = nullptr;
void (*g_setManagerPort)(int) = nullptr;
}  // namespace

void setManagerPortStep(void (*step)(int port)) { g_setManagerPort = step; }

// Both pointers are replaced together, and passing null for either turns that step back into a
// no-op.
void setUserBaseSteps(void (*load)(), void (*shutdown)()) {
    g_loadUserBase = load;
    g_shutdownUserBase = shutdown;
}

void loadUserBase() {
    if (g_loadUserBase) g_loadUserBase();
}

void setManagerPort(int port) {
    if (g_setManagerPort) g_setManagerPort(port);
}

void shutdownUserBase() {
    if (g_shutdownUserBase) g_shutdownUserBase();
}
