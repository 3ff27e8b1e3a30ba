/*
 * Holds the process-wide context factory in an atomic and makes contexts through it, passing a
 * null certificate on as empty text.
 */
#include "core/net/win/ServerTlsContext.h"

namespace {
std::atomic<ServerTlsContextFactory> g_factory{nullptr};
}

void setServerTlsContextFactory(ServerTlsContextFactory factory) { g_factory.store(factory); }

ServerTlsContext* makeServerTlsContext(int kind, const char* certificate, const TlsAlgorithmList& algorithms) {
    ServerTlsContextFactory factory = g_factory.load();
    return factory ? factory(kind, certificate ? certificate : "", algorithms) : nullptr;
}
