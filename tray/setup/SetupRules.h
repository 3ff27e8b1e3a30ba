// The first-run setup's rules that need no system: the administrator's password, what
// the driver step does with the installed driver's state, and the firewall commands.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// No 0, 1, I or O: the password is read off a screen and typed.
extern const char kAdminPasswordAlphabet[];   // "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"
constexpr int kAdminPasswordLength = 7;

// The password whose characters the bytes choose (each byte's low five bits).
RcString adminPasswordFromBytes(const uint8_t (&bytes)[kAdminPasswordLength]);
// A new password from the system's random source; empty when that source failed.
RcString makeAdminPassword();

// What the driver step does after asking the driver installer for the installed driver.
enum class DriverAction {
    Fail,        // the system cannot take the driver (Windows XP, Server 2003)
    Install,     // no driver installed
    KeepNew,     // the current driver is installed
    RemoveOld,   // an old driver is installed: remove it, then Windows must restart
};
// `versionCode` as getWindowsVersion gives it; `state` the installer's answer to the
// version query (empty when none is installed or the query failed).
DriverAction driverAction(int versionCode, const RcString& state);

// The firewall rule of the service program, replaced at each setup: deleted, then added
// for "<directory>\tunnelsvc.exe".
RcString firewallDeleteCommand();
RcString firewallAddCommand(const char* directory);
