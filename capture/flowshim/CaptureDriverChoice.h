// Which capture driver this Windows uses: a kind text, empty (no capture driver) or one of
// "flowshim" (the old capture device), "netdriver_wfp" (the WFP driver) and "divert" (the
// user-mode divert driver).
#pragma once

#include <functional>
#include <string>

// One of the three kinds.
bool isCaptureDriverKind(const std::string& kind);

// The kind for a Windows version code: none on 95 to 2000 (2-7); "flowshim" on XP to
// Vista (8-10); on 2008 to 2012 (11-14) the stored setting when it is a kind, else
// "flowshim" when the old device opens, else "netdriver_wfp"; on 10 and 2016 (15-16) the
// stored setting when it is "divert" or "netdriver_wfp", else "netdriver_wfp"; and
// "netdriver_wfp" on any other code. `oldDeviceOpens` is asked only where it decides.
std::string captureDriverKindFor(int versionCode, const std::string& stored, const std::function<bool()>& oldDeviceOpens);
