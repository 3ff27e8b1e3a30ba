// Verification of a certificate chain as a TLS server certificate: the chain through the
// chain engine, then the SSL policy with the server name.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

#include "core/text/RcString.h"

// Flags: 0x80 skips the revocation check; 0x100 accepts an unknown root; 0x1000 accepts
// a name that does not match (added when no server name is given). Returns 0 for a valid
// chain, else the error code, with the error text set.
uint32_t verifyChain(PCCERT_CONTEXT certificate, const char* serverName, uint32_t flags,
                     RcString& errorText);

// The chain engine that verification uses: the default engine unless a test installs
// one of its own (for instance with an exclusive root) for the life of this object.
class ChainEngineOverride {
public:
    explicit ChainEngineOverride(HCERTCHAINENGINE engine);
    ~ChainEngineOverride();
    ChainEngineOverride(const ChainEngineOverride&) = delete;
    ChainEngineOverride& operator=(const ChainEngineOverride&) = delete;

private:
    HCERTCHAINENGINE previous_;
};
