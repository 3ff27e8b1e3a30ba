#include "vpn/tunnel/StreamDestination.h"

namespace tunnel {

bool streamDestinationAllowed(bool serverEnd, uint32_t destination) {
    if (!serverEnd) return true;
    const uint8_t first = static_cast<uint8_t>(destination);
    return first != 127 && first != 0;
}

}  // namespace tunnel
