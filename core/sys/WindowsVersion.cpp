/*
 * Maps version-record fields to a winver code. NT platforms go through ntCode and the others
 * through nineXCode, and anything unmatched returns kUnknown.
 */
#include "core/sys/WindowsVersion.h"

using namespace winver;

namespace {

int nineXCode(unsigned long major, unsigned long minor, const char* servicePack) {
    if (major != 4) return kUnknown;
    switch (minor) {
    case 0:
        return kWin95;
    case 10:
        // The service-pack text needs a non-empty first character and 'A' as its second. " A"
        // gives kWin98SE, while null or "" gives kWin98.
        return (servicePack && servicePack[0] && servicePack[1] == 'A') ? kWin98SE : kWin98;
    case 90:
        return kWinME;
    default:
        return kUnknown;
    }
}

// For majors 6 and 10 only a workstation product type gives the client codes, so 6.1 on a server
// gives kServer2008.
int ntCode(unsigned long major, unsigned long minor, unsigned productType) {
    const bool workstation = productType == kProductWorkstation;
    switch (major) {
    case 4:
        return kWinNT4;
    case 5:
        if (minor == 0) return kWin2000;
        if (minor == 1) return kWinXP;
        return kWinNT5Other;
    case 6:
        switch (minor) {
        case 0:
            return workstation ? kVista : kServer2008;
        case 1:
            return workstation ? kWin7 : kServer2008;
        case 2:
        case 3:
            return workstation ? kWin8 : kServer2012;
        default:
            return kUnknown;
        }
    case 10:
        if (minor == 0) return workstation ? kWin10 : kServer2016;
        return kUnknown;
    default:
        return kUnknown;
    }
}

}  // namespace

int windowsVersionCode(unsigned long platformId, unsigned long major, unsigned long minor,
                       unsigned productType, const char* servicePack, Rules rules) {
    if (platformId == kPlatformNt) return ntCode(major, minor, productType);
    // Under Tray rules platform 0 is also read as 9x, so 4.0 gives kWin95 rather than kUnknown.
    if (platformId == kPlatformWindows || rules == Rules::Tray)
        return nineXCode(major, minor, servicePack);
    return kUnknown;
}
