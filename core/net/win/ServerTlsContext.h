// The server-side TLS context of a TCP service, as the service holds it: a counted object
// that starts TLS on accepted sockets. The TLS module provides the implementation and the
// factory that makes a context with its certificate; without a factory no context can be
// made (a service configured for TLS then refuses its connections).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/text/RcString.h"

class CV_IPv4Socket;
class CorvaneSslContext;

// Algorithm identifiers (the platform's) that a new context's credentials are restricted
// to; empty: the provider's own choice.
using TlsAlgorithmList = std::vector<uint32_t>;

class ServerTlsContext {
public:
    ServerTlsContext() = default;
    ServerTlsContext(const ServerTlsContext&) = delete;
    ServerTlsContext& operator=(const ServerTlsContext&) = delete;

    void addRef() { refs_.fetch_add(1); }
    void release() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }

    // Starts TLS as the server (no server name) on an accepted socket. False with the TLS
    // handler's error text ("SSL was not started" when no handler could be made).
    virtual bool startServer(CV_IPv4Socket& socket, RcString& errorText) = 0;
    // The provider's context behind this one, for connections that run their TLS sessions
    // themselves (the VPN tunnels); null when there is none.
    virtual CorvaneSslContext* sslContext() { return nullptr; }

protected:
    virtual ~ServerTlsContext() = default;

private:
    std::atomic<int32_t> refs_{1};
};

// A new context (count 1) with its certificate loaded: kind 1 by subject name from the
// machine store, 2 from a file, 3 by fingerprint. The algorithms (when any) restrict the
// context before its credentials are acquired with the certificate. Null when the
// certificate is not found.
using ServerTlsContextFactory = ServerTlsContext* (*)(int kind, const char* certificate,
                                                     const TlsAlgorithmList& algorithms);
// The TLS module installs its factory at start-up; null removes it.
void setServerTlsContextFactory(ServerTlsContextFactory factory);
// Null without a factory.
ServerTlsContext* makeServerTlsContext(int kind, const char* certificate,
                                       const TlsAlgorithmList& algorithms = TlsAlgorithmList());
