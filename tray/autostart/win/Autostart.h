// Autostart and service removal, run by "trayconsole uninstall" (the product's
// uninstaller): the autostart value of the name goes, and on the NT family the Windows
// service is stopped and deleted; elsewhere the old RunServices value goes instead.
#pragma once

// Deletes HKLM ...\CurrentVersion\Run\<name> (when there), then by the Windows version
// code: 6 to 16 (NT 4 up to Windows 10 and Server 2016) stops and deletes the service
// (reports go to the service wrapper's event reports); any other code deletes HKLM
// ...\CurrentVersion\RunServices\<name> (when there). `name` is the service name,
// "CorvaneVPN". Always true: missing keys and values are no failure.
bool removeAutostart(const char* name);

// The version code the removal goes by: the system's, taken once at the first use.
int autostartWindowsVersion();
// Tests: the code is taken again at the next use (after overrideWindowsVersion).
void forgetAutostartWindowsVersion();
