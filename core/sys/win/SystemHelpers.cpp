#include "core/sys/win/SystemHelpers.h"

#include <atomic>

namespace {
std::atomic<bool> g_inServiceProcess{false};
}

void setInServiceProcess(bool inService) { g_inServiceProcess.store(inService); }
bool inServiceProcess() { return g_inServiceProcess.load(); }
