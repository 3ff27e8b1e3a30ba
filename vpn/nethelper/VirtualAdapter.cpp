#include "vpn/nethelper/VirtualAdapter.h"

#include <cstring>

namespace vpnadapter {

bool isVirtualAdapterAddress(const uint8_t* physical, uint32_t length) {
    static const uint8_t kKnown[3][6] = {
        {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50},
        {0x02, 0x50, 0xF2, 0x80, 0x50, 0x01},
        {0x02, 0x6B, 0xF3, 0x01, 0x02, 0x03},
    };
    if (!physical || length < 6) return false;
    for (const auto& known : kKnown)
        if (std::memcmp(physical, known, 6) == 0) return true;
    return false;
}

bool kindUsesFirewall(const char* kind) {
    return kind && (std::strcmp(kind, "divert") == 0 || std::strcmp(kind, "netdriver_wfp") == 0);
}

}  // namespace vpnadapter
