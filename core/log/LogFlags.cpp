/*
 * Holds the debug flag; only a CV_SET_DEBUG value of exactly "on" sets it, and nothing here clears
 * it.
 */
#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"

namespace logdetail {
std::atomic<bool> g_debugFlag{false};
}

void setDebugFlagFromEnvironment() {
    const char* value = getenv("CV_SET_DEBUG");
    if (value && strcmp(value, "on") == 0) setDebugFlag(true);
}
