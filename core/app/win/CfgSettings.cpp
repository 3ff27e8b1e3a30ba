/*
 * Holds the settings read from the configuration root in one heap object that is never freed, and
 * serves them through getters; the global log file name combines them with the current server
 * mode, and the service-mode step writes the program directory back under the same root.
 */
#include "core/app/win/CfgSettings.h"

#include "core/app/ServerMode.h"
#include "core/app/win/MachineKey.h"
#include "core/app/win/ProgramTitle.h"
#include "core/registry/win/RegistryKey.h"

namespace {

// Lives as long as the process: the crash handling reads it on any thread.
CfgSettings& settings() {
    static CfgSettings& s = *new CfgSettings;
    return s;
}

}  // namespace

void readCfgSettings() {
    CfgSettings cfg;
    RegistryKey key;
    if (openLocalMachineKey(key, kCfgRoot)) {
        cfg.logFile = key.readString("LOGFILE");
        cfg.exitAtCrash = key.readDword("ExitAtCrash") != 0;
        cfg.fullDumpAtCrash = key.readDword("FullDumpAtCrash") != 0;
        cfg.maxConnectionsPerIp = key.readDword("MaxConnectionsPerIp");
    }
    // The values are gathered in a local copy and assigned whole, so a root that cannot be opened
    // resets every field to its default.
    settings() = cfg;
}

const CfgSettings& cfgSettings() { return settings(); }
void setCfgSettingsForTests(const CfgSettings& s) { settings() = s; }
bool exitAtCrash() { return settings().exitAtCrash; }
bool fullDumpAtCrash() { return settings().fullDumpAtCrash; }
uint32_t maxConnectionsPerIp() { return settings().maxConnectionsPerIp; }

RcString globalLogFileName() { return chooseGlobalLogName(settings().logFile, serverMode()); }

bool writeProgramPathValue(RcString& failure) {
    RegistryKey key;
    if (!openLocalMachineKey(key, kCfgRoot)) return false;
    // On success `failure` is left untouched; only a failed write fills it.
    if (key.writeString("Path", programDirectory())) return true;
    failure.format("MANAGER: Não foi possível gravar o valor Path em %s", kCfgRoot);
    return false;
}
