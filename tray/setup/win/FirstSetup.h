// The first-run setup ("trayconsole /setup"): the packet-capture driver and the firewall
// rule of the service program, an empty service configuration, a new user base with the
// administrator, the product's root certificate, and the service reinstalled and running.
#pragma once

#include <functional>

#include "core/sys/DriverTool.h"
#include "core/text/RcString.h"

class TSetupForm;

// What the setup reaches the system through where a test must stand in.
struct SetupEnvironment {
    // The driver installer: base directory, command (DriverToolCommand), adapter flag,
    // message out; true when it answered "OK:". Empty: the program's own runner of
    // driver\<processor>\drvrig.exe (runDriverTool).
    std::function<bool(const char* baseDirectory, int command, bool adapter, RcString& message)> driverTool;
    // Restarts Windows (shutdown privilege, then a reboot). Empty: the real restart.
    std::function<void()> restartWindows;
    // One-second pauses that let the service come up before it is looked at.
    int settleSeconds = 5;
};

// Texts of the endings.
extern const char* const kSetupFailedCaption;    // "Não foi possivel configurar a VPN neste computador"
extern const char* const kRestartCaption;        // "Configuração da VPN"
extern const char* const kRestartQuestion;       // "Foi encontrada e desinstalada uma versao antiga ..."

// The whole sequence, showing its progress in `form` (closed in every ending). True when
// the service was installed and is running. A failed step shows its text in an error box;
// the removal of an old driver asks for the restart of Windows (the program runs again
// with "/setup" after it, through RunOnce "INST_VPN") and gives false without a box.
bool runFirstSetup(TSetupForm& form, const SetupEnvironment& environment = SetupEnvironment());

// 0 done, 1 an old driver was removed and Windows must restart, 2 failed (`message` says
// why, empty on a system that cannot take the driver). Runs in the program's directory.
int installDriverStep(RcString& message, const SetupEnvironment& environment = SetupEnvironment());

// Restart of Windows: enables the shutdown privilege and, when that reported no error,
// reboots.
void restartWindows();
