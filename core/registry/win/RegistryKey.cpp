#include "core/registry/win/RegistryKey.h"

#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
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

RcString leafOf(const RcString& path) {
    int p = path.findLastOf("\\");
    return p > 0 ? RcString(path.c_str() + p) : path;
}

// ---- Test seams (RegistryFaults) ----

struct FaultState {
    std::mutex lock;
    int copiesSeen = 0;
    int copyFailFirst = 0;   // 0: off
    int copyFailLast = 0;
    int stepsSeen = 0;
    int stopStep = 0;        // 0: off
    std::atomic<bool> writeFaultOn{false};
    std::string failingValue;
};

// Lives as long as the process: threads may still write values while it exits.
FaultState& faults() {
    static FaultState& f = *new FaultState;
    return f;
}

bool keyCopyMayRun() {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    if (f.copyFailFirst == 0) return true;
    const int n = ++f.copiesSeen;
    return n < f.copyFailFirst || n > f.copyFailLast;
}

bool renameStepMayRun() {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    if (f.stopStep == 0 || ++f.stepsSeen < f.stopStep) return true;
    f.stopStep = 0;
    return false;
}

bool valueWriteMayRun(const char* name) {
    FaultState& f = faults();
    if (!f.writeFaultOn.load()) return true;
    std::lock_guard<std::mutex> lock(f.lock);
    return !f.writeFaultOn.load() || !sameName(name ? name : "", f.failingValue.c_str());
}

// Copies the whole tree below `from` (values and subkeys) into `to`.
LONG copyTree(HKEY from, HKEY to) {
    if (!keyCopyMayRun()) return ERROR_WRITE_FAULT;
    return ::SHCopyKeyA(from, nullptr, to, 0);
}

bool deletedTree(HKEY parent, const char* name) {
    const LONG rc = ::SHDeleteKeyA(parent, name);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// ---- Rename journal ----
//
// A rename that replaces a key keeps, beside the target, the journal key
// "{{temp.mark.N}}": its unnamed value names the target, its value STATE tells how far
// the rename got. The target's old content waits in "{{temp.key.N}}" (same N) until the
// new content is complete. A process killed at any point leaves a state from which
// settle() finds the target whole, old or new:
//   no journal                the aside key, if any, is not needed (the rename had ended)
//   kAsidePending             the target is untouched, or (RegRenameKey) moved aside whole
//   kAsideWhole / kNoOldKey   the target may be half made: the old one comes back
//   kNewWhole                 the target is the whole new key
constexpr char kStateValue[] = "STATE";
enum JournalState : DWORD { kAsidePending = 0, kAsideWhole = 1, kNoOldKey = 2, kNewWhole = 3 };
constexpr char kMarkPrefix[] = "{{temp.mark.";
constexpr char kAsidePrefix[] = "{{temp.key.";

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

class RenameJournal {
public:
    explicit RenameJournal(HKEY parent) : parent_(parent) {}
    // An existing journal, for recovery.
    RenameJournal(HKEY parent, uint32_t number) : parent_(parent), mine_(true) { name(number); }

    // Creates a fresh journal naming the target `leaf`.
    bool begin(const RcString& leaf) {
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

    bool setState(JournalState state) {
        if (!step()) return false;
        const DWORD v = state;
        return ::RegSetKeyValueA(parent_, mark_.c_str(), kStateValue, REG_DWORD, &v, sizeof v) ==
               ERROR_SUCCESS;
    }

    // Copies the key `leaf` whole into the aside key.
    bool copyAside(const RcString& leaf) {
        UniqueRegKey from;
        if (::RegOpenKeyExA(parent_, leaf.c_str(), 0, KEY_READ, from.put()) != ERROR_SUCCESS) return false;
        UniqueRegKey aside;
        return replaceWithCopy(aside_, from.get(), aside);
    }

    // Replaces the key `leaf` by a copy of the whole tree of `from`; `created` receives
    // the new key.
    bool replaceWithCopy(const RcString& leaf, HKEY from, UniqueRegKey& created) {
        if (!step() || !deletedTree(parent_, leaf.c_str())) return false;
        if (!step() || ::RegCreateKeyExA(parent_, leaf.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         created.put(), nullptr) != ERROR_SUCCESS)
            return false;
        return step() && copyTree(from, created.get()) == ERROR_SUCCESS;
    }

    // Puts the old key back at `leaf` from the aside key (or removes `leaf` when there was
    // no old key), then ends the journal. False when the old key could not be put back:
    // the journal and the aside key stay for recovery.
    bool restore(const RcString& leaf, bool hadOld) {
        if (!hadOld) {
            if (!step() || !deletedTree(parent_, leaf.c_str())) return false;
            return end();
        }
        UniqueRegKey aside, restored;
        if (::RegOpenKeyExA(parent_, aside_.c_str(), 0, KEY_READ, aside.put()) != ERROR_SUCCESS) return false;
        if (!replaceWithCopy(leaf, aside.get(), restored)) return false;
        return end();
    }

    // Deletes the journal, then the aside key. Called only while the target is whole, so
    // that an aside key without its journal is never needed again.
    bool end() {
        if (!mine_) return true;
        if (!step() || !deletedTree(parent_, mark_.c_str())) return false;
        return step() && deletedTree(parent_, aside_.c_str());
    }

    // Brings an interrupted rename to a whole target (see above).
    bool settle() {
        char leaf[1024] = {0};
        DWORD size = sizeof leaf - 1;
        if (::RegGetValueA(parent_, mark_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, leaf, &size) !=
                ERROR_SUCCESS ||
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

    const RcString& asideName() const { return aside_; }
    // Each change to the registry is one step; a test seam can stop the rename before it.
    bool step() {
        if (!stopped_ && !renameStepMayRun()) stopped_ = true;
        return !stopped_;
    }
    // True when the rename was stopped as by a kill: nothing more may be changed.
    bool stopped() const { return stopped_; }

private:
    void name(uint32_t number) {
        mark_.format("%s%u}}", kMarkPrefix, number);
        aside_.format("%s%u}}", kAsidePrefix, number);
    }

    HKEY parent_;
    bool mine_ = false;
    bool stopped_ = false;
    RcString mark_;
    RcString aside_;
};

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

bool RegistryKey::queryValueType(const char* name, DWORD* type, DWORD* size) const {
    if (!handle_.valid()) return false;
    DWORD t = 0, n = 0;
    if (::RegQueryValueExA(handle_.get(), name, nullptr, &t, nullptr, &n) != ERROR_SUCCESS) return false;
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
    return (type == REG_DWORD && size == sizeof value) ? value : 0;
}

namespace {

// REG_SZ or REG_EXPAND_SZ data with its terminator.
bool writeText(HKEY key, const char* name, DWORD type, const RcString& text) {
    if (!valueWriteMayRun(name)) return false;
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
    if (!handle_.valid() || !valueWriteMayRun(name)) return false;
    const DWORD v = value;
    return ::RegSetValueExA(handle_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
           ERROR_SUCCESS;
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
        if (!hadOld || renameSubkey(fn, parent.get(), journal.asideName().c_str(), newLeaf.c_str()) ==
                           ERROR_SUCCESS)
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

bool RegistryKey::renameByCopy(const RcString& target) {
    const RcString parentPath = parentOf(target);
    const RcString leaf = leafOf(target);
    UniqueRegKey parentKey;
    if (!parentPath.isEmpty() &&
        ::RegCreateKeyExA(root_, parentPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, parentKey.put(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    const HKEY parent = parentPath.isEmpty() ? root_ : parentKey.get();

    // The replaced key is copied aside whole before anything at the target changes.
    RenameJournal journal(parent);
    const bool hadOld = keyExists(parent, leaf.c_str());
    const bool ready = journal.begin(leaf) && (hadOld ? journal.copyAside(leaf) &&
                                                            journal.setState(kAsideWhole)
                                                      : journal.setState(kNoOldKey));
    if (!ready) {
        if (!journal.stopped()) journal.end();
        return false;
    }

    UniqueRegKey created;
    const bool whole = journal.replaceWithCopy(leaf, handle_.get(), created) && journal.setState(kNewWhole);
    if (journal.stopped()) return false;
    if (!whole) {
        created.reset();
        journal.restore(leaf, hadOld);   // when that fails too, the journal keeps the old key
        return false;
    }
    // The new key is whole and marked so; leftovers of the journal go at the next recovery.
    if (!journal.end() && journal.stopped()) return false;

    // Only now the moved key goes from its old place. The move has happened either way: a
    // key that cannot be deleted stays as a copy, and a staging key among them goes at
    // the next recovery.
    if (!journal.step()) return false;
    handle_.reset();
    deletedTree(root_, path_.c_str());
    handle_ = std::move(created);
    path_ = target;
    return true;
}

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

void RegistryFaults::failKeyCopies(int first, int count) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.copiesSeen = 0;
    f.copyFailFirst = first > 0 && count > 0 ? first : 0;
    f.copyFailLast = first + count - 1;
}

void RegistryFaults::stopRenameBeforeStep(int step) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.stepsSeen = 0;
    f.stopStep = step > 0 ? step : 0;
}

void RegistryFaults::failValueWrites(const char* name) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> lock(f.lock);
    f.failingValue = name ? name : "";
    f.writeFaultOn.store(name != nullptr);
}

void RegistryFaults::clear() {
    failKeyCopies(0);
    stopRenameBeforeStep(0);
    failValueWrites(nullptr);
}

RcString joinRegistryPath(const RcString& parent, const RcString& leaf) {
    return parent.isEmpty() ? leaf : parent + "\\" + leaf;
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
