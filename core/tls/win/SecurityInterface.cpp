/*
 * Gives the process its SSPI function table. It is bound from the system library on first use,
 * unless a scoped override has installed another table, which securityInterface() then returns
 * instead.
 */
#include "core/tls/win/SecurityInterface.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/sys/win/SystemLibraries.h"

namespace {

std::atomic<PSecurityFunctionTableA> g_override{nullptr};

PSecurityFunctionTableA boundTable() {
    static PSecurityFunctionTableA table = nullptr;
    static std::once_flag once;
    // call_once binds at most once per process. A failed binding leaves the table null and is
    // never retried, and its message prints only that once, since this call is not quiet.
    std::call_once(once, [] { table = bindSecurityInterface(false); });
    return table;
}

}  // namespace

PSecurityFunctionTableA bindSecurityInterface(bool quiet, HMODULE* library) {
    const char* name = "Secur32.dll";
    HMODULE lib = loadSystemLibrary(name);
    if (library) *library = lib;
    if (!lib) {
        if (!quiet) std::printf("Error 0x%x loading %s.\n", unsigned(::GetLastError()), name);
        return nullptr;
    }
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void*>(::GetProcAddress(lib, "InitSecurityInterfaceA")));
    if (!init) {
        if (!quiet)
            std::printf("Error 0x%x reading InitSecurityInterface entry point.\n",
                        unsigned(::GetLastError()));
        return nullptr;
    }
    PSecurityFunctionTableA table = init();
    if (!table) {
        if (!quiet)
            std::printf("Error 0x%x reading security interface.\n", unsigned(::GetLastError()));
        return nullptr;
    }
    return table;
}

PSecurityFunctionTableA securityInterface() {
    PSecurityFunctionTableA t = g_override.load();
    return t ? t : boundTable();
}

// The previous override is kept and put back by the destructor, so nested overrides unwind in
// reverse order of construction.
SecurityInterfaceOverride::SecurityInterfaceOverride(PSecurityFunctionTableA table)
    : previous_(g_override.exchange(table)) {}

SecurityInterfaceOverride::~SecurityInterfaceOverride() { g_override.store(previous_); }
