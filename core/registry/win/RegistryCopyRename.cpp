// The copy form of RegistryKey::renameKey: the key is copied whole to its new place and
// deleted from the old one. Used where there is no RegRenameKey, and under Wine, whose
// RegRenameKey overwrites the next sibling of a key moved to a name sorting just after its
// old one. A replaced target stays whole until the copy is complete (RenameJournal.h).
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RenameJournal.h"

using namespace regrename;

namespace {

RcString parentOf(const RcString& path) {   // "" for a top-level path
    int p = path.findLastOf("\\");
    return p > 0 ? path.substr(1, p - 1) : RcString();
}

RcString leafOf(const RcString& path) {
    int p = path.findLastOf("\\");
    return p > 0 ? RcString(path.c_str() + p) : path;
}

}  // namespace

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
    const bool ready = journal.begin(leaf) && (hadOld ? journal.copyAside(leaf) && journal.setState(kAsideWhole)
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
