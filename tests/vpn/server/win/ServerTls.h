// TLS of the VPN server's tests: both ends over the stand-in security table (Wine has no
// server side of Schannel). Kept apart from the service headers: the provider's headers
// declare names that clash with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vpn/tunnel/win/TunnelTls.h"

namespace testsupport {

// The client end's TLS over the stand-in table.
std::shared_ptr<tunnel::TunnelTlsContext> clientTlsOverTable();

// Both ends' TLS over the stand-in table for the life of the object, the server's
// contexts made by the TLS module; the table records the algorithms of every acquisition
// of server credentials.
class TlsWorld {
public:
    TlsWorld();
    ~TlsWorld();
    TlsWorld(const TlsWorld&) = delete;
    TlsWorld& operator=(const TlsWorld&) = delete;
    // The algorithm list of each acquisition of server credentials so far, in order.
    static std::vector<std::vector<uint32_t>> inboundAcquisitions();
    // The server certificate of the tests (a PFX file without a password).
    static std::string serverPfx();

private:
    struct Installed;
    std::unique_ptr<Installed> installed_;
};

}  // namespace testsupport
