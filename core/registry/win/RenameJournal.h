// The journal of a rename that replaces a key, shared by the two ways of moving a key
// (RegistryRename.cpp, RegistryCopyRename.cpp) and by the recovery after a crash.
//
// Beside the target, the journal key "{{temp.mark.N}}" names it in its unnamed value and
// tells in its value STATE how far the rename got; the target's old content waits in
// "{{temp.key.N}}" (same N) until the new content is complete. A process killed at any
// point leaves a state from which settle() finds the target whole, old or new:
//   no journal                the aside key, if any, is not needed (the rename had ended)
//   kAsidePending             the target is untouched, or (RegRenameKey) moved aside whole
//   kAsideWhole / kNoOldKey   the target may be half made: the old one comes back
//   kNewWhole                 the target is the whole new key
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

namespace regrename {

enum JournalState : DWORD { kAsidePending = 0, kAsideWhole = 1, kNoOldKey = 2, kNewWhole = 3 };

bool keyExists(HKEY parent, const char* name);
// Deletes the key with everything below it; true also when it was not there.
bool deletedTree(HKEY parent, const char* name);

class RenameJournal {
public:
    explicit RenameJournal(HKEY parent) : parent_(parent) {}
    // An existing journal, for recovery.
    RenameJournal(HKEY parent, uint32_t number);

    // Creates a fresh journal naming the target `leaf`.
    bool begin(const RcString& leaf);
    bool setState(JournalState state);
    // Copies the key `leaf` whole into the aside key.
    bool copyAside(const RcString& leaf);
    // Replaces the key `leaf` by a copy of the whole tree of `from`; `created` receives
    // the new key.
    bool replaceWithCopy(const RcString& leaf, HKEY from, UniqueRegKey& created);
    // Puts the old key back at `leaf` from the aside key (or removes `leaf` when there was
    // no old key), then ends the journal. False when the old key could not be put back:
    // the journal and the aside key stay for recovery.
    bool restore(const RcString& leaf, bool hadOld);
    // Deletes the journal, then the aside key. Called only while the target is whole, so
    // that an aside key without its journal is never needed again.
    bool end();
    // Brings an interrupted rename to a whole target (see above).
    bool settle();

    const RcString& asideName() const { return aside_; }
    // Each change to the registry is one step; the test seam can stop the rename before it.
    bool step();
    // True when the rename was stopped as by a kill: nothing more may be changed.
    bool stopped() const { return stopped_; }

private:
    void name(uint32_t number);

    HKEY parent_;
    bool mine_ = false;
    bool stopped_ = false;
    RcString mark_;
    RcString aside_;
};

}  // namespace regrename
