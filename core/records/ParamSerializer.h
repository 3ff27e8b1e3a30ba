// ParamSerializer: the visitor that writes records out and reads them back. One
// implementation per storage form (the XML_V1 text, the registry). The walker of
// ParamLoader drives the write calls; load() pulls a whole record in.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

class ParamLoader;

class ParamSerializer {
public:
    // endStaged() modes.
    static constexpr int kStagedCommit = 1;
    static constexpr int kStagedDrop = 2;

    virtual ~ParamSerializer() = default;

    // Reads one record into `record`; true when every field was accepted.
    virtual bool load(ParamLoader& record) = 0;

    // Every call below returns true to go on; the first false ends the walk.
    virtual bool beginObject(const char* tag) = 0;
    virtual bool endObject(const char* tag) = 0;
    virtual bool beginList(const char* name) = 0;
    virtual bool endList(const char* name) = 0;
    virtual bool writeInt(const char* name, int32_t value) = 0;
    virtual bool writeBool(const char* name, bool value) = 0;
    virtual bool writeString(const char* name, const RcString& text) = 0;
    // The address as stored: network byte order, first octet in the lowest-addressed byte.
    virtual bool writeIp(const char* name, uint32_t address) = 0;
    // Six bytes.
    virtual bool writeMac(const char* name, const uint8_t* bytes) = 0;
    // `name` is the element's key text, or its index as "%04d" when the element has no key.
    virtual bool beginListItem(const char* tag, const RcString& name) = 0;
    virtual bool endListItem(const char* tag) = 0;

    // Secret strings: changed in place on a copy before writeString / after reading.
    virtual void protectSecret(RcString& text) = 0;
    virtual void revealSecret(RcString& text) = 0;

    // Staged (all-or-nothing) writing. Forms without staging keep the defaults (no-ops).
    virtual void setMode() {}
    virtual void beginStaged() {}
    // Returns false when a commit did not take effect (the stored record stays as it was).
    virtual bool endStaged(int mode) { (void)mode; return true; }

    // True for a form in which list item names become storage names (registry subkeys).
    // The walker then refuses, before beginListItem is called, an empty name, a name
    // holding a backslash or a NUL byte, and a name equal without regard to letter case
    // (ASCII and Windows-1252 letters) to an earlier item's name of the same list: the
    // save returns false (and a staged save is dropped).
    virtual bool needsSafeItemNames() const { return false; }

    // The entry callers use to write a whole record: beginStaged, the record's save,
    // endStaged (commit on true, drop on false). True only when the record was written
    // and, for a staged form, its commit took effect.
    bool save(ParamLoader& record, bool withTag);
};
