#include "capture/flowshim/CaptureDriverChoice.h"

bool isCaptureDriverKind(const std::string& kind) {
    return kind == "flowshim" || kind == "divert" || kind == "netdriver_wfp";
}

std::string captureDriverKindFor(int versionCode, const std::string& stored, const std::function<bool()>& oldDeviceOpens) {
    if (versionCode >= 2 && versionCode <= 7) return std::string();
    if (versionCode >= 8 && versionCode <= 10) return "flowshim";
    if (versionCode >= 11 && versionCode <= 14) {
        if (isCaptureDriverKind(stored)) return stored;
        return oldDeviceOpens && oldDeviceOpens() ? "flowshim" : "netdriver_wfp";
    }
    if (versionCode == 15 || versionCode == 16) return stored == "divert" || stored == "netdriver_wfp" ? stored : "netdriver_wfp";
    return "netdriver_wfp";
}
