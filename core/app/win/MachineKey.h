// The process's registry roots under HKEY_LOCAL_MACHINE - the configuration root (service
// instances, process settings, network configuration) and the product root (user base) -
// and the opener of keys there.
#pragma once

#include "core/registry/win/RegistryKey.h"
#include "core/text/RcString.h"

extern const char* const kCfgRoot;       // "\\Software\\Corvane\\Corvane VPN\\cfg4"
extern const char* const kProductRoot;   // "\\Software\\Corvane\\Corvane VPN"

// The roots while the process globals are set; empty before and after.
const RcString& cfgRootPath();
const RcString& productRootPath();
void setRegistryRoots();
void clearRegistryRoots();

// Opens `key` at an absolute path such as kCfgRoot under HKEY_LOCAL_MACHINE, creating the
// key when missing, with write access. False (and the key closed) when it cannot be opened.
[[nodiscard]] bool openLocalMachineKey(RegistryKey& key, const char* absolutePath);
