// Where a stream opened by the far end of a tunnel may lead. At the server end a client's
// stream never reaches the server host's loopback (127/8) or "this host" (0/8): what
// listens there trusts its callers as local. The server's own addresses stay reachable,
// and the client end lets its server reach any address, as it always did.
#pragma once

#include <cstdint>

namespace tunnel {

// `destination` in network order (first octet in the lowest byte).
bool streamDestinationAllowed(bool serverEnd, uint32_t destination);

}  // namespace tunnel
