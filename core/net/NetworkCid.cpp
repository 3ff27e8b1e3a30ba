/*
 * ENABLE_CID from the installed reader, or 2 until one is set.
 */
#include "core/net/NetworkCid.h"

#include <atomic>

namespace {
std::atomic<EnableCidReader> g_reader{nullptr};
}

int networkEnableCid() {
    EnableCidReader reader = g_reader.load();
    return reader ? reader() : kDefaultEnableCid;
}

void setEnableCidReader(EnableCidReader reader) { g_reader.store(reader); }
