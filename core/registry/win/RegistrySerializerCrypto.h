// RegistrySerializerCrypto: stores records in the registry. One record is one key: integers
// and booleans are REG_DWORD values, addresses, MAC addresses and strings REG_SZ texts,
// secret strings scrambled texts (read back in clear, older unsalted form included), and
// each list a subkey holding one subkey per element.
//
// With setMode() a save is staged: beginStaged() moves the serializer onto an empty
// temporary sibling of the record's key ("{{temp-context-%08x}}"), and endStaged(commit)
// renames it over the record's key, so that readers see the old record or the new one,
// never half of one. A dropped or failed staged save (a value write the registry refused
// included) deletes the temporary key and leaves the stored record as it was.
#pragma once

#include <cstdint>

#include "core/records/ParamSerializer.h"
#include "core/registry/win/RegistryKey.h"

class ParamListBase;

class RegistrySerializer : public ParamSerializer {};

class RegistrySerializerCrypto : public RegistrySerializer {
public:
    // `key` (not owned) must be open at the record's key before a save or a load.
    explicit RegistrySerializerCrypto(RegistryKey* key) : key_(key) {}

    bool load(ParamLoader& record) override;

    bool beginObject(const char* tag) override;
    bool endObject(const char* tag) override;
    bool beginList(const char* name) override;
    bool endList(const char* name) override;
    bool writeInt(const char* name, int32_t value) override;
    bool writeBool(const char* name, bool value) override;
    bool writeString(const char* name, const RcString& text) override;
    bool writeIp(const char* name, uint32_t address) override;
    bool writeMac(const char* name, const uint8_t* bytes) override;
    bool beginListItem(const char* tag, const RcString& name) override;
    bool endListItem(const char* tag) override;

    void protectSecret(RcString& text) override;
    void revealSecret(RcString& text) override;

    void setMode() override { staging_ = true; }
    void beginStaged() override;
    bool endStaged(int mode) override;

    bool needsSafeItemNames() const override { return true; }

    // After endStaged(commit): true when the record's key was replaced. A commit that
    // could not rename leaves the stored record as it was and deletes the temporary key.
    bool lastCommitSucceeded() const { return lastCommitSucceeded_; }

    // Staged saves begun and not yet ended in this process (for tests and diagnostics).
    static int stagedInProgress();

    // Clears up after saves that a killed process left unfinished directly below the open
    // key `parent` (the key holding the records, such as cfg4): every record whose
    // replacement was interrupted is left whole, with the new content when that was
    // known complete and with its old content otherwise (see recoverInterruptedRenames),
    // and every staging key "{{temp-context-...}}" that no save of this process is using
    // is deleted. To be called at start-up, before the records there are read. True when
    // no temporary key is left.
    static bool recoverStagedKeys(RegistryKey& parent);

protected:
    // Lenient reads: a value stored with a type that the row cannot read (a text for an
    // integer row, a number for a text row) is skipped and the member keeps its value.
    // Off by default: such a value then reads as 0 or as the empty text.
    void setSkipUnreadableValues(bool on) { skipUnreadable_ = on; }

private:
    bool readableAs(const char* name, int32_t fieldType) const;
    // Moves the key down to the subkey `name` / up to its parent.
    bool descend(const char* name, bool forWrite);
    bool ascend(bool forWrite);
    bool emptyListKey();
    // Passes on a value write's result; a failed one fails the staged save.
    bool wrote(bool ok);
    bool loadRecord(ParamLoader& record);
    bool loadList(ParamListBase& list);

    RegistryKey* key_;
    bool skipUnreadable_ = false;
    bool staging_ = false;
    bool stagedActive_ = false;
    bool stagedFailed_ = false;
    bool lastCommitSucceeded_ = false;
    RcString stagedParent_;   // path of the record key's parent ("" at the root)
    RcString stagedTemp_;     // name of the temporary key
};
