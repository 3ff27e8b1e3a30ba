/*
 * Keeps the two registry root paths as process-wide strings, which setRegistryRoots fills from the
 * constants and clearRegistryRoots empties, and opens keys under HKEY_LOCAL_MACHINE.
 */
#include "core/app/win/MachineKey.h"

const char* const kCfgRoot = "\\Software\\Corvane\\Corvane VPN\\cfg4";
const char* const kProductRoot = "\\Software\\Corvane\\Corvane VPN";

namespace {

// Set by the start-up, read without a lock; lives as long as the process.
struct Roots {
    RcString cfg;
    RcString product;
};

Roots& roots() {
    // Allocated once and never deleted, so the strings stay valid even while static destructors
    // run at exit.
    static Roots& r = *new Roots;
    return r;
}

}  // namespace

const RcString& cfgRootPath() { return roots().cfg; }
const RcString& productRootPath() { return roots().product; }

void setRegistryRoots() {
    roots().cfg = kCfgRoot;
    roots().product = kProductRoot;
}

void clearRegistryRoots() {
    roots().cfg = RcString();
    roots().product = RcString();
}

bool openLocalMachineKey(RegistryKey& key, const char* absolutePath) {
    key.setRoot(HKEY_LOCAL_MACHINE);
    return key.open(absolutePath, true, true);
}
