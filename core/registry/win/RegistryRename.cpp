// The journalled rename of a key (RegistryKey::renameKey), its in-place form over
// RegRenameKey and the recovery of renames that a killed process left half done. The
// copy form is in RegistryCopyRename.cpp.
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/registry/win/RegistryFaults.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RenameJournal.h"
#include "core/sys/win/SystemLibraries.h"

using namespace regrename;

namespace {

using RegRenameKeyFn = LONG(WINAPI*)(HKEY, LPCWSTR, LPCWSTR);

constexpr char kStateValue[] = "STATE";
constexpr char kMarkPrefix[] = "{{temp.mark.";
constexpr char kAsidePrefix[] = "{{temp.key.";

std::atomic<int> g_strategy{static_cast<int>(RegistryKey::RenameStrategy::Automatic)};

// Looked up once per process, whether it is there or not.
RegRenameKeyFn regRenameKey() {
    static const RegRenameKeyFn fn = [] {
        HMODULE mod = loadSystemLibrary("Advapi32.dll");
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

// Numbers of the temporary keys of renames: unique within the process.
uint32_t nextTemporaryNumber() {
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::time(nullptr))};
    return counter.fetch_add(1);
}

// Converts an ANSI name (the system code page, as every other registry call here uses).
bool toWide(const char* text, std::vector<wchar_t>& out) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<size_t>(n), L'\0');
    return ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n) == n;
}

// True when `inner` is `outer` itself or lies below it.
bool isSameOrBelow(const RcString& inner, const RcString& outer) {
    int n = outer.length();
    if (inner.length() < n) return false;
    RcString head = inner.substr(1, n);
    if (!sameRegistryName(head.c_str(), outer.c_str())) return false;
    return inner.length() == n || inner.c_str()[n] == '\\';
}

LONG renameSubkey(RegRenameKeyFn fn, HKEY parent, const char* from, const char* to) {
    std::vector<wchar_t> wfrom, wto;
    if (!toWide(from, wfrom) || !toWide(to, wto)) return ERROR_NO_UNICODE_TRANSLATION;
    return fn(parent, wfrom.data(), wto.data());
}

// Copies the whole tree below `from` (values and subkeys) into `to`.
LONG copyTree(HKEY from, HKEY to) {
    if (!RegistryFaults::keyCopyMayRun()) return ERROR_WRITE_FAULT;
    return ::SHCopyKeyA(from, nullptr, to, 0);
}

// The number N of a name "<prefix>N}}"; false for any other name.
bool temporaryNumber(const char* name, const char* prefix, uint32_t& number) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(name + n, &end, 10);
    if (end == name + n || std::strcmp(end, "}}") != 0 || v > 0xFFFFFFFFul) return false;
    number = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// ---- RenameJournal ----

namespace regrename {

bool keyExists(HKEY parent, const char* name) {
    UniqueRegKey k;
    return ::RegOpenKeyExA(parent, name, 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

bool deletedTree(HKEY parent, const char* name) {
    const LONG rc = ::SHDeleteKeyA(parent, name);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

RenameJournal::RenameJournal(HKEY parent, uint32_t number) : parent_(parent), mine_(true) { name(number); }

bool RenameJournal::begin(const RcString& leaf) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name(nextTemporaryNumber());
        if (keyExists(parent_, aside_.c_str())) continue;
        if (!step()) return false;
        UniqueRegKey mark;
        DWORD disposition = 0;
        if (::RegCreateKeyExA(parent_, mark_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, mark.put(),
                              &disposition) != ERROR_SUCCESS)
            return false;
        if (disposition != REG_CREATED_NEW_KEY) continue;   // someone else's
        mine_ = true;
        if (!step()) return false;
        return ::RegSetValueExA(mark.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(leaf.c_str()),
                                static_cast<DWORD>(leaf.length()) + 1) == ERROR_SUCCESS;
    }
    return false;
}

bool RenameJournal::setState(JournalState state) {
    if (!step()) return false;
    const DWORD v = state;
    return ::RegSetKeyValueA(parent_, mark_.c_str(), kStateValue, REG_DWORD, &v, sizeof v) == ERROR_SUCCESS;
}

bool RenameJournal::copyAside(const RcString& leaf) {
    UniqueRegKey from;
    if (::RegOpenKeyExA(parent_, leaf.c_str(), 0, KEY_READ, from.put()) != ERROR_SUCCESS) return false;
    UniqueRegKey aside;
    return replaceWithCopy(aside_, from.get(), aside);
}

bool RenameJournal::replaceWithCopy(const RcString& leaf, HKEY from, UniqueRegKey& created) {
    if (!step() || !deletedTree(parent_, leaf.c_str())) return false;
    if (!step() || ::RegCreateKeyExA(parent_, leaf.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     created.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return step() && copyTree(from, created.get()) == ERROR_SUCCESS;
}

bool RenameJournal::restore(const RcString& leaf, bool hadOld) {
    if (!hadOld) {
        if (!step() || !deletedTree(parent_, leaf.c_str())) return false;
        return end();
    }
    UniqueRegKey aside, restored;
    if (::RegOpenKeyExA(parent_, aside_.c_str(), 0, KEY_READ, aside.put()) != ERROR_SUCCESS) return false;
    if (!replaceWithCopy(leaf, aside.get(), restored)) return false;
    return end();
}

bool RenameJournal::end() {
    if (!mine_) return true;
    if (!step() || !deletedTree(parent_, mark_.c_str())) return false;
    return step() && deletedTree(parent_, aside_.c_str());
}

bool RenameJournal::settle() {
    char leaf[1024] = {0};
    DWORD size = sizeof leaf - 1;
    if (::RegGetValueA(parent_, mark_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, leaf, &size) != ERROR_SUCCESS ||
        leaf[0] == '\0' || std::strchr(leaf, '\\') != nullptr)
        return end();   // the journal was never finished: nothing was touched
    DWORD state = kAsidePending;
    size = sizeof state;
    if (::RegGetValueA(parent_, mark_.c_str(), kStateValue, RRF_RT_REG_DWORD, nullptr, &state, &size) !=
        ERROR_SUCCESS)
        state = kAsidePending;
    const RcString target(leaf);
    const bool asideHere = keyExists(parent_, aside_.c_str());
    switch (state) {
    case kNewWhole: return end();
    case kAsideWhole: return asideHere ? restore(target, true) : end();
    case kNoOldKey: return restore(target, false);
    default:
        // Untouched, or moved aside whole by RegRenameKey before the new key came.
        return asideHere && !keyExists(parent_, leaf) ? restore(target, true) : end();
    }
}

bool RenameJournal::step() {
    if (!stopped_ && !RegistryFaults::renameStepMayRun()) stopped_ = true;
    return !stopped_;
}

void RenameJournal::name(uint32_t number) {
    mark_.format("%s%u}}", kMarkPrefix, number);
    aside_.format("%s%u}}", kAsidePrefix, number);
}

}  // namespace regrename

// ---- RegistryKey's rename ----

void RegistryKey::setRenameStrategy(RenameStrategy strategy) { g_strategy.store(static_cast<int>(strategy)); }

RegistryKey::RenameStrategy RegistryKey::renameStrategy() { return static_cast<RenameStrategy>(g_strategy.load()); }

bool RegistryKey::renameKey(const RcString& newPath) {
    if (!handle_.valid() || path_.isEmpty()) return false;
    // Only absolute targets: a relative one would name a key below the key being moved.
    if (newPath.length() < 2 || newPath.c_str()[0] != '\\') return false;
    RcString target(newPath.c_str() + 1);
    if (target.c_str()[0] == '\\' || target.c_str()[target.length() - 1] == '\\' || target.find("\\\\") > 0)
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

    RenameJournal journal(parent.get());
    if (!journal.begin(newLeaf)) {
        if (!journal.stopped()) journal.end();
        return false;
    }
    // A key already at the target moves aside whole, in one step.
    const bool hadOld = keyExists(parent.get(), newLeaf.c_str());
    if (hadOld) {
        if (!journal.step()) return false;
        if (renameSubkey(fn, parent.get(), newLeaf.c_str(), journal.asideName().c_str()) != ERROR_SUCCESS) {
            journal.end();
            return false;
        }
    }
    if (!journal.step()) return false;
    if (renameSubkey(fn, parent.get(), oldLeaf.c_str(), newLeaf.c_str()) != ERROR_SUCCESS) {
        // The replaced key goes back; if even that fails, the journal keeps it for recovery.
        if (!hadOld ||
            renameSubkey(fn, parent.get(), journal.asideName().c_str(), newLeaf.c_str()) == ERROR_SUCCESS)
            journal.end();
        return false;
    }
    // The rename has happened; a journal that cannot be deleted now goes at the next recovery.
    if (!journal.end() && journal.stopped()) return false;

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

// ---- Recovery ----

bool recoverInterruptedRenames(RegistryKey& parent) {
    if (!parent.isOpen()) return false;
    bool clean = true;
    StringList names;
    parent.enumSubkeys(names);
    uint32_t number = 0;
    for (int i = 0; i < names.count(); ++i) {
        if (!temporaryNumber(names[i].c_str(), kMarkPrefix, number)) continue;
        if (!RenameJournal(parent.handle(), number).settle()) clean = false;
    }
    // Aside keys without their journal belong to renames that had ended; one whose journal
    // is still there holds a record that could not be put back yet.
    parent.enumSubkeys(names);
    for (int i = 0; i < names.count(); ++i) {
        if (!temporaryNumber(names[i].c_str(), kAsidePrefix, number)) continue;
        RcString mark;
        mark.format("%s%u}}", kMarkPrefix, number);
        if (keyExists(parent.handle(), mark.c_str()) || !deletedTree(parent.handle(), names[i].c_str()))
            clean = false;
    }
    return clean;
}
