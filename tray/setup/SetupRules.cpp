/*
 * Rules of the first-run setup that need no system: the administrator's password is made from
 * random bytes, the Windows version and the driver installer's answer are mapped to a
 * DriverAction, and the two netsh firewall commands are built.
 */
#include "tray/setup/SetupRules.h"

#include "core/registry/SystemRandom.h"
#include "core/sys/WindowsVersion.h"

const char kAdminPasswordAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
static_assert(sizeof kAdminPasswordAlphabet == 33, "32 characters: a byte's low five bits choose one");

RcString adminPasswordFromBytes(const uint8_t (&bytes)[kAdminPasswordLength]) {
    char text[kAdminPasswordLength + 1];
    // With exactly 32 characters, bytes[i] & 31 always lands on a character and never on the
    // terminator. For example, byte 0x47 has low bits 7, which picks '9'.
    for (int i = 0; i < kAdminPasswordLength; ++i) text[i] = kAdminPasswordAlphabet[bytes[i] & 31];
    text[kAdminPasswordLength] = '\0';
    return RcString(text);
}

RcString makeAdminPassword() {
    uint8_t bytes[kAdminPasswordLength];
    // A failed random source gives an empty password, and writeUserBase reports that as a setup
    // failure.
    if (!systemRandomBytes(bytes, sizeof bytes)) return RcString();
    return adminPasswordFromBytes(bytes);
}

DriverAction driverAction(int versionCode, const RcString& state) {
    // Fail depends only on the version, so installDriverStep can ask with an empty state before it
    // queries the driver.
    if (versionCode == winver::kWinXP || versionCode == winver::kWinNT5Other) return DriverAction::Fail;
    if (state.isEmpty()) return DriverAction::Install;
    if (state == "NEWDRIVER") return DriverAction::KeepNew;
    // Any other non-empty answer counts as an old driver.
    return DriverAction::RemoveOld;
}

RcString firewallDeleteCommand() { return RcString("netsh advfirewall firewall del rule name=\"Corvane VPN\""); }

RcString firewallAddCommand(const char* directory) {
    RcString command;
    // A null directory gives the program path "\tunnelsvc.exe".
    command.format("netsh advfirewall firewall add rule name=\"Corvane VPN\" dir=in program=\"%s\\tunnelsvc.exe\" action=allow",
                   directory ? directory : "");
    return command;
}
