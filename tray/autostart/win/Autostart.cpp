#include "tray/autostart/win/Autostart.h"

#include <windows.h>

#include <atomic>

#include "core/registry/win/RegistryKey.h"
#include "core/service/win/ServiceControl.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

std::atomic<int> g_version{-1};

void deleteMachineValue(const char* keyPath, const char* name) {
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    // Not created: no key, no value to delete.
    if (key.open(keyPath, false, true)) (void)key.deleteValue(name);
}

// The NT family, Windows 10 and Server 2016 included: the service is a Windows service.
bool hasWindowsService(int code) { return code >= winver::kWinNT4 && code <= winver::kServer2016; }

}  // namespace

int autostartWindowsVersion() {
    int code = g_version.load();
    if (code < 0) {
        code = getWindowsVersion(winver::Rules::Tray);
        g_version.store(code);
    }
    return code;
}

void forgetAutostartWindowsVersion() { g_version.store(-1); }

bool removeAutostart(const char* name) {
    deleteMachineValue("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", name);
    if (hasWindowsService(autostartWindowsVersion()))
        (void)uninstallService();   // its outcome goes to its reports
    else
        deleteMachineValue("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", name);
    return true;
}
