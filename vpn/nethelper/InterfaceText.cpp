#include "vpn/nethelper/InterfaceText.h"

#include <cstdio>

std::string interfaceTypeText(long type) {
    switch (type) {
        case 1: return "Other";
        case 6: return "Ethernet";
        case 9: return "Token Ring";
        case 15: return "FDDI";
        case 23: return "PPP";
        case 24: return "Loopback";
        case 28: return "Slip";
        case 71: return "Wireless";
        case 144: return "Firewire";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "Unknown (%ld)", type);
    return text;
}

std::string adapterGuid(const std::string& adapterName) {
    const size_t brace = adapterName.find('{');
    return brace == std::string::npos ? std::string() : adapterName.substr(brace);
}

int32_t chooseInterfaceMtu(int64_t fromIpInterface, int64_t fromRegistry, int64_t fromEntry) {
    constexpr int64_t kMaxMtu = 0x7FFFFFFF;
    for (int64_t v : {fromIpInterface, fromRegistry, fromEntry})
        if (v > 0 && v <= kMaxMtu) return static_cast<int32_t>(v);
    return 1500;
}
