#include "core/registry/win/RegistryKey.h"

#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using RegRenameKeyFn = LONG(WINAPI*)(HKEY, LPCWSTR, LPCWSTR);

constexpr DWORD kKeyNameChars = 256;       // registry key names are at most 255 characters
constexpr DWORD kValueNameChars = 16384;   // value names are at most 16383 characters

std::atomic<int> g_strategy{static_cast<int>(RegistryKey::RenameStrategy::Automatic)};

// Looked up once per process, whether it is there or not.
RegRenameKeyFn regRenameKey() {
    static const RegRenameKeyFn fn = [] {
        HMODULE mod = ::LoadLibraryA("Advapi32.dll");
        return mod ? reinterpret_cast<RegRenameKeyFn>(
                         reinterpret_cast<void*>(::GetProcAddress(mod, "RegRenameKey")))
                   : nullptr;
    }();
    return fn;
}

bool runningOnWine() {
    static const bool wine = [] {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Names for keys moved out of the way during a rename: unique within the process.
RcString nextTemporaryName() {
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::time(nullptr))};
    RcString name;
    name.format("{{temp.key.%u}}", counter.fetch_add(1));
    return name;
}

// Converts an ANSI name (the system code page, as every other registry call here uses).
bool toWide(const char* text, std::vector<wchar_t>& out) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<size_t>(n), L'\0');
    return ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n) == n;
}

bool sameName(const char* a, const char* b) {   // as the registry compares names
    return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// True when `inner` is `outer` itself or lies below it.
bool isSameOrBelow(const RcString& inner, const RcString& outer) {
    int n = outer.length();
    if (inner.length() < n) return false;
    RcString head = inner.substr(1, n);
    if (!sameName(head.c_str(), outer.c_str())) return false;
    return inner.length() == n || inner.c_str()[n] == '\\';
}

bool keyExists(HKEY parent, const char* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExA(parent, name, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    ::RegCloseKey(k);
    return true;
}

LONG renameSubkey(RegRenameKeyFn fn, HKEY parent, const char* from, const char* to) {
    std::vector<wchar_t> wfrom, wto;
    if (!toWide(from, wfrom) || !toWide(to, wto)) return ERROR_NO_UNICODE_TRANSLATION;
    return fn(parent, wfrom.data(), wto.data());
}

RcString parentOf(const RcString& path) {   // "" for a top-level path
    int p = path.findLastOf("\\");
    return p > 0 ? path.substr(1, p - 1) : RcString();
}

RcString joinPath(const RcString& parent, const RcString& leaf) {
    return parent.isEmpty() ? leaf : parent + "\\" + leaf;
}

}  // namespace

void RegistryKey::setRenameStrategy(RenameStrategy strategy) {
    g_strategy.store(static_cast<int>(strategy));
}

RegistryKey::RenameStrategy RegistryKey::renameStrategy() {
    return static_cast<RenameStrategy>(g_strategy.load());
}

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
        if (got > size) got = size;
        size_t len = ::strnlen(buf.data(), got);
        if (len > 0) out = RcString(buf.data(), static_cast<int>(len));
        return out;
    }
    return out;
}

uint32_t RegistryKey::readDword(const char* name) const {
    if (!handle_.valid()) return 0;
    DWORD type = 0, value = 0, size = sizeof value;
    if (::RegQueryValueExA(handle_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS)
        return 0;
    return (type == REG_DWORD && size == sizeof value) ? value : 0;
}

void RegistryKey::writeString(const char* name, const RcString& text) {
    if (!handle_.valid()) return;
    ::RegSetValueExA(handle_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.length()) + 1);
}

void RegistryKey::writeDword(const char* name, uint32_t value) {
    if (!handle_.valid()) return;
    DWORD v = value;
    ::RegSetValueExA(handle_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

bool RegistryKey::deleteSubkey(const char* name) {
    return handle_.valid() && ::RegDeleteKeyA(handle_.get(), name ? name : "") == ERROR_SUCCESS;
}

bool RegistryKey::deleteSubkeyTree(const char* name) {
    // An empty name would empty the open key itself.
    if (!handle_.valid() || !name || !*name) return false;
    return ::SHDeleteKeyA(handle_.get(), name) == ERROR_SUCCESS;
}

bool RegistryKey::deleteValue(const char* name) {
    return handle_.valid() && ::RegDeleteValueA(handle_.get(), name) == ERROR_SUCCESS;
}

bool RegistryKey::hasSubkey(const char* name) const {
    return handle_.valid() && name && *name && keyExists(handle_.get(), name);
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
        out.add(RcString(buf, static_cast<int>(size)));
    }
}

void RegistryKey::enumValues(StringList& out) const {
    out.clear();
    if (!handle_.valid()) return;
    std::vector<char> buf(kValueNameChars);
    for (DWORD i = 0;; ++i) {
        DWORD size = kValueNameChars;
        LONG rc = ::RegEnumValueA(handle_.get(), i, buf.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        out.add(RcString(buf.data(), static_cast<int>(size)));
    }
}

bool RegistryKey::renameKey(const RcString& newPath) {
    if (!handle_.valid() || path_.isEmpty()) return false;
    // Only absolute targets: a relative one would name a key below the key being moved.
    if (newPath.length() < 2 || newPath.c_str()[0] != '\\') return false;
    RcString target(newPath.c_str() + 1);
    if (target.c_str()[0] == '\\' || target.c_str()[target.length() - 1] == '\\' ||
        target.find("\\\\") > 0)
        return false;

    if (isSameOrBelow(target, path_) || isSameOrBelow(path_, target)) {
        // The key onto itself is done (the registry ignores letter case); into its own
        // subtree, or over a key that holds it, would destroy it.
        return target.length() == path_.length();
    }
    const RenameStrategy strategy = renameStrategy();
    if (strategy == RenameStrategy::Refuse) return false;
    const bool inPlace = regRenameKey() != nullptr &&
                         (strategy == RenameStrategy::InPlace ||
                          (strategy == RenameStrategy::Automatic && !runningOnWine()));
    if (inPlace) return renameInPlace(target);
    return renameByCopy(target);
}

bool RegistryKey::renameInPlace(const RcString& target) {
    const RegRenameKeyFn fn = regRenameKey();
    const int pOld = path_.findLastOf("\\");
    const int pNew = target.findLastOf("\\");
    if (pOld <= 1 || pOld != pNew) return false;
    if (std::strncmp(path_.c_str(), target.c_str(), static_cast<size_t>(pOld)) != 0) return false;
    const RcString parentPath = path_.substr(1, pOld - 1);
    const RcString oldLeaf(path_.c_str() + pOld);
    const RcString newLeaf(target.c_str() + pOld);

    UniqueRegKey parent;
    if (::RegOpenKeyExA(root_, parentPath.c_str(), 0, KEY_ALL_ACCESS, parent.put()) != ERROR_SUCCESS)
        return false;

    // A key already at the target is moved aside under a free temporary name.
    RcString aside;
    if (keyExists(parent.get(), newLeaf.c_str())) {
        for (int attempt = 0; attempt < 16 && aside.isEmpty(); ++attempt) {
            RcString name = nextTemporaryName();
            if (keyExists(parent.get(), name.c_str())) continue;
            if (renameSubkey(fn, parent.get(), newLeaf.c_str(), name.c_str()) == ERROR_SUCCESS)
                aside = name;
        }
        if (aside.isEmpty()) return false;
    }

    if (renameSubkey(fn, parent.get(), oldLeaf.c_str(), newLeaf.c_str()) != ERROR_SUCCESS) {
        if (!aside.isEmpty()) renameSubkey(fn, parent.get(), aside.c_str(), newLeaf.c_str());
        return false;
    }
    if (!aside.isEmpty()) ::SHDeleteKeyA(parent.get(), aside.c_str());

    UniqueRegKey moved;
    LONG rc = ::RegOpenKeyExA(root_, target.c_str(), 0, KEY_ALL_ACCESS, moved.put());
    handle_ = std::move(moved);
    if (rc != ERROR_SUCCESS) {
        path_ = RcString();
        return false;
    }
    path_ = target;
    return true;
}

bool RegistryKey::renameByCopy(const RcString& target) {
    // First a full copy under a fresh temporary name beside the target: nothing is
    // deleted until the source has been copied whole.
    const RcString targetParent = parentOf(target);
    RcString tempPath;
    UniqueRegKey temp;
    for (int attempt = 0; attempt < 16 && !temp.valid(); ++attempt) {
        tempPath = joinPath(targetParent, nextTemporaryName());
        DWORD disposition = 0;
        HKEY k = nullptr;
        if (::RegCreateKeyExA(root_, tempPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disposition) != ERROR_SUCCESS)
            return false;
        if (disposition == REG_CREATED_NEW_KEY) temp.reset(k);
        else ::RegCloseKey(k);   // left over by someone else: not ours to use
    }
    if (!temp.valid()) return false;

    auto dropTemp = [&] {
        temp.reset();
        ::SHDeleteKeyA(root_, tempPath.c_str());
    };
    if (::SHCopyKeyA(handle_.get(), nullptr, temp.get(), 0) != ERROR_SUCCESS) {
        dropTemp();
        return false;
    }

    // The copy is whole: the target is replaced by it. A target that cannot be removed
    // would mix its old values into the new key.
    LONG gone = ::SHDeleteKeyA(root_, target.c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) {
        dropTemp();
        return false;
    }
    UniqueRegKey created;
    if (::RegCreateKeyExA(root_, target.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.put(),
                          nullptr) != ERROR_SUCCESS) {
        dropTemp();
        return false;
    }
    if (::SHCopyKeyA(temp.get(), nullptr, created.get(), 0) != ERROR_SUCCESS) {
        created.reset();
        ::SHDeleteKeyA(root_, target.c_str());
        dropTemp();
        return false;
    }
    dropTemp();

    // Only now the old key goes.
    handle_.reset();
    ::SHDeleteKeyA(root_, path_.c_str());
    handle_ = std::move(created);
    path_ = target;
    return true;
}

void clearRegistryKey(RegistryKey& key) {
    if (!key.isOpen()) return;
    StringList names;
    key.enumSubkeys(names);
    const RcString self = RcString("\\") + key.path();
    for (int i = 0; i < names.count(); ++i) {
        if (!key.open(self + "\\" + names[i], false, true)) continue;
        clearRegistryKey(key);
        if (key.open(self, false, true)) key.deleteSubkey(names[i].c_str());
    }
    if (!key.open(self, false, true)) return;
    key.enumValues(names);
    for (int i = 0; i < names.count(); ++i) key.deleteValue(names[i].c_str());
}
