// The tunnel's TLS over the platform's provider: TunnelTlsHandlers around the session
// handlers of a TLS context. (The provider's headers stay inside the .cpp: they declare
// names that clash with the service classes.)
#pragma once

#include <memory>

#include "vpn/tunnel/win/TunnelTls.h"

class CorvaneSslContext;

namespace tunnel {

// A context that hands out handlers of `context` (a reference is taken and held).
std::shared_ptr<TunnelTlsContext> schannelTunnelTls(CorvaneSslContext* context);
// A context over a new client TLS context of the process TLS provider.
std::shared_ptr<TunnelTlsContext> newSchannelClientTls();

}  // namespace tunnel
