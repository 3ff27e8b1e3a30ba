// Values of the service's configuration root below HKLM, read and written by the tests.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

// Below HKLM, without a leading backslash.
const char kCfgRootKey[] = "Software\\Corvane\\Corvane VPN\\cfg4";

inline void setCfgValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCfgRootKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

inline void setCfgDword(const char* name, DWORD value) {
    setCfgValue(name, REG_DWORD, &value, sizeof value);
}

inline void setCfgText(const char* name, const char* text) {
    setCfgValue(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

inline void deleteCfgValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCfgRootKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// A text value (REG_SZ); false when missing or of another type.
inline bool readCfgText(const char* name, std::string& out) {
    char buf[1024] = {};
    DWORD size = sizeof buf - 1, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCfgRootKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    out = buf;
    return true;
}
