// The process's user base: loaded from the registry at start-up (PRODUCT\USERDB and
// CFG\USERBASE_CFG), swept for expired users every 1200 s, shut down at process end.
#pragma once

#include <windows.h>

#include "core/text/RcString.h"
#include "management/userbase/UserBase.h"

// Start-up: creates the base, loads what the registry holds, applies stored settings, runs
// the expiry pass and sets its timer (id 1, every 1200 s).
void initUserBase();
// Process end (the shutdown step of the user base): drops the timer and the base.
void shutdownProcessUserBase();
// The process's base; null outside initUserBase .. shutdownProcessUserBase.
UserBase* processUserBase();

// Registry places (tests point them elsewhere): root key, the product path (the base is
// below it in "USERDB") and the configuration path (settings in "USERBASE_CFG").
// Defaults: HKEY_LOCAL_MACHINE, kProductRoot, kCfgRoot.
void setUserBaseRegistryPlaces(HKEY root, const char* productPath, const char* cfgPath);
// Clock of the process's base (tests set it; null restores the wall clock).
void setUserBaseClockForTests(int64_t (*now)());
