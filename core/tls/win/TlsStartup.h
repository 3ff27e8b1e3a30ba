// TLS at process start: the provider bound, and the server contexts of the TCP services
// made by this module (installed as their context factory).
#pragma once

#include "core/net/win/ServerTlsContext.h"

// Binds the provider and installs the server-context factory. False when TLS is unusable.
bool startTlsProvider();

// A server context with its certificate: kind 1 by subject name from the machine's "MY"
// store, 2 from a PFX file, 3 by SHA-1 fingerprint from that store; its credentials
// restricted to `algorithms` when there are any. Null when the certificate cannot be had
// (the context's error text is lost with it).
ServerTlsContext* makeSchannelServerContext(int kind, const char* certificate,
                                            const TlsAlgorithmList& algorithms = TlsAlgorithmList());
