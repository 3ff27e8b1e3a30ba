/*
 * Wraps one open registry key, handle_, and its path_ below root_ around the Win32 registry API.
 * open replaces the handle in place; reads give an empty string or 0 on any failure; writes ask
 * RegistryFaults before touching the registry. Free helpers join paths, compare names without
 * regard to case, and empty a key recursively by reopening a single RegistryKey.
 */
#include "core/registry/win/RegistryKey.h"

#include <shlwapi.h>

#include <cstring>
#include <vector>

#include "core/registry/win/RegistryFaults.h"

namespace {

constexpr DWORD kKeyNameChars = 256;       // registry key names are at most 255 characters
constexpr DWORD kValueNameChars = 16384;   // value names are at most 16383 characters

}  // namespace

// A path with a leading backslash is taken from root_ with the backslash dropped, and so is any
// path when no key is open; otherwise it is relative to the open key. With path_ "A", open("B")
// gives "A\\B", open("") reopens "A" and open("\\C") gives "C".
bool RegistryKey::open(const RcString& path, bool create, bool write) {
    HKEY parent = root_;
    const char* name = path.c_str();
    RcString newPath;
    if (name[0] == '\\') {
        newPath = RcString(name + 1);
        name = newPath.c_str();
    } else if (!handle_.valid()) {
        newPath = path;
    } else {
        parent = handle_.get();
        newPath = path.isEmpty() ? path_ : path_ + "\\" + path;
    }

    HKEY opened = nullptr;
    LONG rc;
    if (create) {
        rc = ::RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    } else {
        rc = ::RegOpenKeyExA(parent, name, 0, write ? KEY_ALL_ACCESS : KEY_READ, &opened);
    }
    // The old handle goes only now: a relative open needed it as the parent.
    handle_.reset(rc == ERROR_SUCCESS ? opened : nullptr);
    // On failure no key is open and the path is empty.
    if (rc != ERROR_SUCCESS) {
        path_ = RcString();
        return false;
    }
    path_ = newPath;
    return true;
}

void RegistryKey::close() { handle_.reset(); }

RcString RegistryKey::readString(const char* name) const {
    RcString out;
    if (!handle_.valid()) return out;
    // If the value grows between the size query and the read, it is tried again, up to four times;
    // after that the result is empty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExA(handle_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return out;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return out;
        if (size == 0) return out;
        // One byte more than stored, zeroed: data written without its NUL still ends.
        std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
        DWORD got = size;
        LONG rc = ::RegQueryValueExA(handle_.get(), name, nullptr, &type,
                                     reinterpret_cast<BYTE*>(buf.data()), &got);
        if (rc == ERROR_MORE_DATA) continue;   // the value grew in between
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return out;
        // got is capped at size, so strnlen never reads past the stored bytes, and the extra zero
        // byte ends the text.
        if (got > size) got = size;
        // The text stops at the first NUL: stored "ab\0cd" reads as "ab".
        size_t len = ::strnlen(buf.data(), got);
        if (len > 0) out = RcString(buf.data(), static_cast<int>(len));
        return out;
    }
    return out;
}

bool RegistryKey::queryValueType(const char* name, DWORD* type, DWORD* size) const {
    if (!handle_.valid()) return false;
    DWORD t = 0, n = 0;
    if (::RegQueryValueExA(handle_.get(), name, nullptr, &t, nullptr, &n) != ERROR_SUCCESS) return false;
    // Either out-pointer may be null when its result is not wanted.
    if (type) *type = t;
    if (size) *size = n;
    return true;
}

uint32_t RegistryKey::readDword(const char* name) const {
    if (!handle_.valid()) return 0;
    DWORD type = 0, value = 0, size = sizeof value;
    if (::RegQueryValueExA(handle_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS)
        return 0;
    // A missing value, a non-DWORD value and a stored 0 all read as 0.
    return (type == REG_DWORD && size == sizeof value) ? value : 0;
}

namespace {

// REG_SZ or REG_EXPAND_SZ data with its terminator.
bool writeText(HKEY key, const char* name, DWORD type, const RcString& text) {
    // A write the fault seam refuses returns false without touching the registry.
    if (!RegistryFaults::valueWriteMayRun(name)) return false;
    return ::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.length()) + 1) == ERROR_SUCCESS;
}

}  // namespace

bool RegistryKey::writeString(const char* name, const RcString& text) {
    return handle_.valid() && writeText(handle_.get(), name, REG_SZ, text);
}

bool RegistryKey::writeExpandString(const char* name, const RcString& text) {
    return handle_.valid() && writeText(handle_.get(), name, REG_EXPAND_SZ, text);
}

bool RegistryKey::writeDword(const char* name, uint32_t value) {
    // The fault seam is asked only for an open key, and a refused write changes nothing.
    if (!handle_.valid() || !RegistryFaults::valueWriteMayRun(name)) return false;
    const DWORD v = value;
    return ::RegSetValueExA(handle_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
           ERROR_SUCCESS;
}

bool RegistryKey::deleteSubkey(const char* name) {
    // RegDeleteKeyA removes only a key with no subkeys; deleteSubkeyTree removes a whole subtree.
    return handle_.valid() && ::RegDeleteKeyA(handle_.get(), name ? name : "") == ERROR_SUCCESS;
}

bool RegistryKey::deleteSubkeyTree(const char* name) {
    // An empty name would empty the open key itself.
    if (!handle_.valid() || !name || !*name) return false;
    // SHDeleteKeyA removes the subkey together with all its subkeys and values.
    return ::SHDeleteKeyA(handle_.get(), name) == ERROR_SUCCESS;
}

bool RegistryKey::deleteValue(const char* name) {
    return handle_.valid() && ::RegDeleteValueA(handle_.get(), name) == ERROR_SUCCESS;
}

bool RegistryKey::hasSubkey(const char* name) const {
    if (!handle_.valid() || !name || !*name) return false;
    UniqueRegKey subkey;
    // Existence is tested by opening the key for reading, so a key that exists but cannot be read
    // counts as absent.
    return ::RegOpenKeyExA(handle_.get(), name, 0, KEY_READ, subkey.put()) == ERROR_SUCCESS;
}

void RegistryKey::enumSubkeys(StringList& out) const {
    out.clear();
    if (!handle_.valid()) return;
    char buf[kKeyNameChars];
    for (DWORD i = 0;; ++i) {
        DWORD size = kKeyNameChars;
        LONG rc = ::RegEnumKeyExA(handle_.get(), i, buf, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;   // cannot happen for valid key names
        if (rc != ERROR_SUCCESS) break;
        // On success, size is the name's length in characters, not counting the NUL.
        out.add(RcString(buf, static_cast<int>(size)));
    }
}

void RegistryKey::enumValues(StringList& out) const {
    out.clear();
    if (!handle_.valid()) return;
    // The value-name buffer is on the heap because it is 16384 bytes.
    std::vector<char> buf(kValueNameChars);
    for (DWORD i = 0;; ++i) {
        DWORD size = kValueNameChars;
        LONG rc = ::RegEnumValueA(handle_.get(), i, buf.data(), &size, nullptr, nullptr, nullptr, nullptr);
        // A value name that does not fit is skipped, and enumeration goes on at the next index.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        out.add(RcString(buf.data(), static_cast<int>(size)));
    }
}

RcString joinRegistryPath(const RcString& parent, const RcString& leaf) {
    // An empty parent gives the leaf alone, with no leading backslash.
    return parent.isEmpty() ? leaf : parent + "\\" + leaf;
}

bool sameRegistryName(const char* a, const char* b) {
    // The comparison ignores case under the invariant locale; the lengths of -1 compare whole
    // NUL-terminated strings.
    return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// The key object is reused: each child is opened, emptied recursively, then the parent is reopened
// and the now-empty child deleted. Children that cannot be opened are skipped. The key's own
// values go last. The key itself stays and is left open on itself.
void clearRegistryKey(RegistryKey& key) {
    if (!key.isOpen()) return;
    StringList names;
    key.enumSubkeys(names);
    // A leading backslash makes open resolve from root_, so self can be reopened whichever
    // descendant is open at that moment.
    const RcString self = RcString("\\") + key.path();
    for (int i = 0; i < names.count(); ++i) {
        if (!key.open(self + "\\" + names[i], false, true)) continue;
        clearRegistryKey(key);
        if (key.open(self, false, true)) key.deleteSubkey(names[i].c_str());
    }
    if (!key.open(self, false, true)) return;
    // The subkey name list is reused to hold the value names.
    key.enumValues(names);
    for (int i = 0; i < names.count(); ++i) key.deleteValue(names[i].c_str());
}
