// A registry area of the test process's own below HKCU\Software\CorvaneTest\<pid>-<n>,
// deleted with everything below it when the object goes.
#pragma once

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/registry/win/RegistryFaults.h"
#include "core/registry/win/RegistryKey.h"

class TestRegistryRoot {
public:
    TestRegistryRoot() {
        static std::atomic<int> serial{0};
        char buf[96];
        std::snprintf(buf, sizeof buf, "Software\\CorvaneTest\\%lu-%d-%lu",
                      static_cast<unsigned long>(::GetCurrentProcessId()), serial.fetch_add(1),
                      static_cast<unsigned long>(::GetTickCount()));
        path_ = buf;
        createAt(path_);
    }
    ~TestRegistryRoot() { ::SHDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()); }
    TestRegistryRoot(const TestRegistryRoot&) = delete;
    TestRegistryRoot& operator=(const TestRegistryRoot&) = delete;

    // Below HKCU, without a leading backslash.
    const std::string& path() const { return path_; }
    // "\" + path + "\" + sub: an absolute path for RegistryKey::open.
    std::string abs(const std::string& sub = "") const {
        return "\\" + path_ + (sub.empty() ? "" : "\\" + sub);
    }
    std::string rel(const std::string& sub) const { return path_ + "\\" + sub; }

    bool exists(const std::string& sub) const {
        HKEY k = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, rel(sub).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(k);
        return true;
    }
    void createKey(const std::string& sub) const { createAt(rel(sub)); }
    // Raw value write: type and bytes exactly as given.
    void setRaw(const std::string& sub, const char* name, DWORD type, const void* data, DWORD size) const {
        HKEY k = nullptr;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, rel(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        ::RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(k);
    }
    void setString(const std::string& sub, const char* name, const std::string& text) const {
        setRaw(sub, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    void setDword(const std::string& sub, const char* name, DWORD v) const {
        setRaw(sub, name, REG_DWORD, &v, sizeof v);
    }
    // Raw reads; `type` receives the stored type (0 when missing).
    std::string getString(const std::string& sub, const char* name, DWORD* type = nullptr) const {
        char buf[4096] = {0};
        DWORD size = sizeof buf - 1, t = 0;
        if (::RegGetValueA(HKEY_CURRENT_USER, rel(sub).c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &t,
                           buf, &size) != ERROR_SUCCESS)
            t = 0;
        if (type) *type = t;
        return t == REG_SZ || t == REG_EXPAND_SZ ? std::string(buf) : std::string();
    }
    DWORD getDword(const std::string& sub, const char* name, DWORD* type = nullptr) const {
        DWORD v = 0, size = sizeof v, t = 0;
        if (::RegGetValueA(HKEY_CURRENT_USER, rel(sub).c_str(), name, RRF_RT_ANY, &t, &v, &size) !=
            ERROR_SUCCESS)
            t = 0;
        if (type) *type = t;
        return v;
    }
    // Direct subkey names of `sub`, in registry order.
    std::vector<std::string> subkeys(const std::string& sub) const { return names(sub, true); }
    // Value names of `sub`, in registry order.
    std::vector<std::string> values(const std::string& sub) const { return names(sub, false); }

private:
    static void createAt(const std::string& keyPath) {
        HKEY k = nullptr;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr) == ERROR_SUCCESS)
            ::RegCloseKey(k);
    }

    std::vector<std::string> names(const std::string& sub, bool keys) const {
        std::vector<std::string> out;
        HKEY k = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, rel(sub).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return out;
        char name[1024];
        for (DWORD i = 0;; ++i) {
            DWORD n = sizeof name;
            const LONG rc = keys ? ::RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr)
                                 : ::RegEnumValueA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            out.emplace_back(name, n);
        }
        ::RegCloseKey(k);
        return out;
    }

    std::string path_;
};

// True when one of the key names is a temporary name left by a staged save or rename.
inline bool hasTemporaryKey(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.find("{{temp") != std::string::npos; });
}

// Sets the rename strategy for its lifetime, then puts the previous one back.
class StrategyGuard {
public:
    explicit StrategyGuard(RegistryKey::RenameStrategy s) : old_(RegistryKey::renameStrategy()) {
        RegistryKey::setRenameStrategy(s);
    }
    ~StrategyGuard() { RegistryKey::setRenameStrategy(old_); }
    StrategyGuard(const StrategyGuard&) = delete;
    StrategyGuard& operator=(const StrategyGuard&) = delete;

private:
    RegistryKey::RenameStrategy old_;
};

// Turns every registry fault seam off when it goes.
struct RegistryFaultsOff {
    RegistryFaultsOff() = default;
    RegistryFaultsOff(const RegistryFaultsOff&) = delete;
    RegistryFaultsOff& operator=(const RegistryFaultsOff&) = delete;
    ~RegistryFaultsOff() { RegistryFaults::clear(); }
};
