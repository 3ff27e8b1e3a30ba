#include "capture/flowshim/win/CaptureDriver.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture/device/win/DeviceIo.h"
#include "capture/flowshim/CaptureDriverChoice.h"
#include "core/app/win/MachineKey.h"
#include "core/net/win/NetworkReads.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

std::mutex g_kindLock;   // guards g_kind
RcString g_kind;

std::string storedSetting() {
    RegistryKey key;
    if (!openLocalMachineKey(key, kCfgRoot)) return std::string();
    return key.readString("netdriver").c_str();
}

bool oldDeviceOpens() {
    DeviceHandle device = openDevice("\\\\.\\Flowshim", false);
    return device.valid();
}

}  // namespace

RcString chooseCaptureDriver() {
    std::lock_guard<std::mutex> hold(g_kindLock);
    if (isCaptureDriverKind(g_kind.c_str())) return g_kind;
    const int version = getWindowsVersion();
    const std::string stored = version >= 11 && version <= 16 ? storedSetting() : std::string();
    g_kind = captureDriverKindFor(version, stored, oldDeviceOpens).c_str();
    return g_kind;
}

void resetCaptureDriverForTests() {
    std::lock_guard<std::mutex> hold(g_kindLock);
    g_kind = RcString();
}

void setCaptureDriverForTests(const char* kind) {
    std::lock_guard<std::mutex> hold(g_kindLock);
    g_kind = kind;
}

int32_t interfaceIndexOf(uint32_t address) {
    std::vector<AddressRow> rows;
    if (!networkReads().addressTable(rows, false)) return -1;
    for (const AddressRow& row : rows)
        if (row.address == address) return int32_t(row.index);
    return -1;
}
