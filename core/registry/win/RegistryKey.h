// RegistryKey: one open registry key, its root and its path from that root, with typed
// reads and writes, enumeration, deletion and a rename that replaces an existing target.
// Names are ANSI strings (the system code page) in every call, the rename included.
// A null or empty name stands for the key's unnamed (default) value.
//
// RegistryKey.cpp holds the key's reads and writes; RegistryRename.cpp the journalled
// rename and its recovery after a crash; RegistryCopyRename.cpp the copy form of the
// rename; RegistryFaults.h the test seam they all consult.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"
#include "core/text/StringList.h"

class RegistryKey {
public:
    // How renameKey moves a key. Automatic uses RegRenameKey when the system has a sound
    // one and copy-and-delete otherwise; InPlace insists on RegRenameKey (where there is
    // one); CopyOnly always copies (what systems without RegRenameKey do).
    //
    // Wine's RegRenameKey (8.x) misplaces a key that moves to a name sorting just after
    // its old one: the next sibling is overwritten in the parent's list, and deleting keys
    // afterwards can bring the registry server down. Automatic therefore copies under Wine.
    // Refuse makes every rename fail, for tests of the callers' failure handling.
    enum class RenameStrategy { Automatic, InPlace, CopyOnly, Refuse };

    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() = default;

    // Parent of every absolute path; HKEY_CURRENT_USER until set.
    void setRoot(HKEY root) { root_ = root; }
    HKEY root() const { return root_; }

    // A path beginning with "\" is taken from the root; any other path from the open key
    // (or from the root when no key is open). create: the key is created when missing and
    // opened with full access whatever `write` says; otherwise full access when `write`,
    // read access when not. The previously open key is closed. On failure the key stays
    // closed and the path empty.
    bool open(const RcString& path, bool create, bool write);
    bool open(const char* path, bool create, bool write) { return open(RcString(path), create, write); }
    // Closes the handle; the path is kept.
    void close();

    bool isOpen() const { return handle_.valid(); }
    HKEY handle() const { return handle_.get(); }
    // Path of the open key below the root, without a leading backslash.
    const RcString& path() const { return path_; }

    // REG_SZ or REG_EXPAND_SZ data (not expanded) up to its first NUL; "" when missing or
    // of another type.
    RcString readString(const char* name) const;
    // REG_DWORD data; 0 when missing or of another type.
    uint32_t readDword(const char* name) const;
    // The stored type of a value (REG_SZ, REG_DWORD ...) and its size in bytes; false when
    // no key is open or the value is missing.
    bool queryValueType(const char* name, DWORD* type, DWORD* size = nullptr) const;
    // REG_SZ with its terminator / REG_DWORD / REG_EXPAND_SZ with its terminator (stored
    // as given, not expanded). False when no key is open or the system refuses the write.
    [[nodiscard]] bool writeString(const char* name, const RcString& text);
    [[nodiscard]] bool writeDword(const char* name, uint32_t value);
    [[nodiscard]] bool writeExpandString(const char* name, const RcString& text);

    // Deletes a subkey that has no subkeys of its own.
    bool deleteSubkey(const char* name);
    // Deletes a subkey with everything below it.
    bool deleteSubkeyTree(const char* name);
    bool deleteValue(const char* name);
    // True when the open key has a subkey of that name (compared as the registry does,
    // without regard to letter case).
    bool hasSubkey(const char* name) const;

    // Clear `out`, then add the name of every direct subkey / every value.
    void enumSubkeys(StringList& out) const;
    void enumValues(StringList& out) const;

    // Moves the open key to the absolute path `newPath` ("\A\B\New"), replacing a key
    // already there. With RegRenameKey the key must stay below the same parent; the copy
    // fallback moves it anywhere. On success the key is open at the new path; on failure
    // it stays open at its old path and a replaced target is back in place (or, when even
    // putting it back fails, held whole in its aside key for recoverInterruptedRenames).
    //
    // A replaced target stays whole until the new key is complete: beside the target, a
    // journal key "{{temp.mark.N}}" names it, and "{{temp.key.N}}" holds it (moved or
    // copied aside) until the move is done. A process killed in between leaves both for
    // recoverInterruptedRenames.
    bool renameKey(const RcString& newPath);

    // Process-wide; for tests and for systems whose RegRenameKey misbehaves.
    static void setRenameStrategy(RenameStrategy strategy);
    static RenameStrategy renameStrategy();

private:
    bool renameInPlace(const RcString& target);
    bool renameByCopy(const RcString& target);

    UniqueRegKey handle_;
    HKEY root_ = HKEY_CURRENT_USER;
    RcString path_;
};

// Deletes every subkey (depth first) and every value of the open key; the key itself
// stays, and stays open.
void clearRegistryKey(RegistryKey& key);

// "parent\\leaf", or `leaf` alone when `parent` is empty.
RcString joinRegistryPath(const RcString& parent, const RcString& leaf);

// True when two key or value names are one to the registry (letter case ignored).
bool sameRegistryName(const char* a, const char* b);

// Settles every rename that a killed process left half done directly below the open key
// `parent`: a record whose replacement was known complete keeps it, any other gets its
// old content back (or stays absent when it was absent), and the journal and aside keys
// go. Meant for start-up, before anything in this process renames keys there. True when
// no temporary key of a rename is left; false when one could not be settled (it stays,
// holding the old record, for the next try).
bool recoverInterruptedRenames(RegistryKey& parent);
