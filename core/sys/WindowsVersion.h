// Windows version codes: the mapping from the system's version record to the small codes
// that choose the capture driver and the setup steps.
//
//   0 unknown (or the query failed)   9  NT 5.x, other minor (Server 2003, XP x64)
//   2 Windows 95                      10 Vista                 11 Server 2008 / 2008 R2
//   3 Windows 98                      12 Windows 7             13 Windows 8 / 8.1
//   4 Windows 98 SE                   14 Server 2012 / 2012 R2 15 Windows 10
//   5 Windows ME                      16 Server 2016
//   6 NT 4   7 Windows 2000   8 XP    Code 1 is never produced.
#pragma once

namespace winver {

constexpr unsigned long kPlatformWin32s = 0;    // VER_PLATFORM_WIN32s
constexpr unsigned long kPlatformWindows = 1;   // VER_PLATFORM_WIN32_WINDOWS (9x)
constexpr unsigned long kPlatformNt = 2;        // VER_PLATFORM_WIN32_NT
constexpr unsigned kProductWorkstation = 1;     // VER_NT_WORKSTATION

enum Code {
    kUnknown = 0,
    kWin95 = 2,
    kWin98 = 3,
    kWin98SE = 4,
    kWinME = 5,
    kWinNT4 = 6,
    kWin2000 = 7,
    kWinXP = 8,
    kWinNT5Other = 9,
    kVista = 10,
    kServer2008 = 11,
    kWin7 = 12,
    kWin8 = 13,
    kServer2012 = 14,
    kWin10 = 15,
    kServer2016 = 16,
};

// Which programs' reading of a platform that is not NT: the service reads only platform 1
// by the 9x rules (any other gives 0); the tray reads every platform that is not NT so.
enum class Rules { Service, Tray };

}  // namespace winver

// Version code from the fields of the extended version record. servicePack is the
// service-pack text (may be null); Windows 98 SE has 'A' as its second character.
int windowsVersionCode(unsigned long platformId, unsigned long major, unsigned long minor,
                       unsigned productType, const char* servicePack,
                       winver::Rules rules = winver::Rules::Service);
