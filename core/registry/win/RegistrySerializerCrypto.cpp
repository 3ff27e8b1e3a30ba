#include "core/registry/win/RegistrySerializerCrypto.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/codec/DottedAddress.h"
#include "core/records/AddressText.h"
#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/registry/Scrambler.h"
#include "core/sys/ProcessStartTime.h"

namespace {

// Names of temporary keys: the counter starts at the process start time, so that keys
// left behind by an earlier process are not reused by chance, and advances atomically.
uint32_t nextStagingNumber() {
    static std::atomic<uint32_t> counter{processStartTime()};
    return counter.fetch_add(1);
}

// Staged writes in progress: temporary key name -> the record key's own name. The lock
// also covers each commit's rename, so that two commits of one record never interleave.
struct Staging {
    std::mutex lock;
    std::map<std::string, std::string> map;
};

// Lives as long as the process: threads may still save while it exits.
Staging& staging() {
    static Staging& s = *new Staging;
    return s;
}

constexpr char kStagingPrefix[] = "{{temp-context-";

RcString absolute(const RcString& path) { return RcString("\\") + path; }

bool plainName(const char* name) {
    return name && *name && std::strchr(name, '\\') == nullptr;
}

// Deletes root\parentPath\leaf and everything below it.
void deleteTree(HKEY root, const RcString& parentPath, const RcString& leaf) {
    RegistryKey parent;
    parent.setRoot(root);
    if (parent.open(absolute(parentPath), false, true)) parent.deleteSubkeyTree(leaf.c_str());
}

}  // namespace

int RegistrySerializerCrypto::stagedInProgress() {
    Staging& st = staging();
    std::lock_guard<std::mutex> lock(st.lock);
    return static_cast<int>(st.map.size());
}

bool RegistrySerializerCrypto::descend(const char* name, bool forWrite) {
    // A name with a backslash would leave the record (a leading one even jumps to the root).
    if (stagedFailed_ || !key_->isOpen() || !plainName(name)) return false;
    return key_->open(RcString(name), forWrite, forWrite);
}

bool RegistrySerializerCrypto::ascend(bool forWrite) {
    if (stagedFailed_) return false;
    const RcString& path = key_->path();
    int p = path.findLastOf("\\");
    if (p <= 1) return false;
    RcString up = absolute(path.substr(1, p - 1));
    if (forWrite) return key_->open(up, true, true);
    // Reading: keep write access where there is some, for a caller that writes next.
    return key_->open(up, false, true) || key_->open(up, false, false);
}

bool RegistrySerializerCrypto::beginObject(const char* tag) { return descend(tag, true); }

bool RegistrySerializerCrypto::endObject(const char*) { return ascend(true); }

bool RegistrySerializerCrypto::wrote(bool ok) {
    // A staged save with a value missing must not be committed, whoever calls endStaged.
    if (!ok && stagedActive_) stagedFailed_ = true;
    return ok;
}

bool RegistrySerializerCrypto::emptyListKey() {
    StringList names;
    key_->enumSubkeys(names);
    for (int i = 0; i < names.count(); ++i)
        if (!key_->deleteSubkeyTree(names[i].c_str())) return false;
    return true;
}

bool RegistrySerializerCrypto::beginList(const char* name) {
    if (!descend(name, true)) return false;
    // Elements of the previous save go: the list is written whole.
    return emptyListKey() && wrote(key_->writeString(nullptr, RcString(name)));
}

bool RegistrySerializerCrypto::endList(const char*) { return ascend(true); }

bool RegistrySerializerCrypto::writeInt(const char* name, int32_t value) {
    if (stagedFailed_ || !key_->isOpen()) return false;
    return wrote(key_->writeDword(name, static_cast<uint32_t>(value)));
}

bool RegistrySerializerCrypto::writeBool(const char* name, bool value) {
    if (stagedFailed_ || !key_->isOpen()) return false;
    return wrote(key_->writeDword(name, value ? 1u : 0u));
}

bool RegistrySerializerCrypto::writeString(const char* name, const RcString& text) {
    if (stagedFailed_ || !key_->isOpen()) return false;
    return wrote(key_->writeString(name, text));
}

bool RegistrySerializerCrypto::writeIp(const char* name, uint32_t address) {
    if (stagedFailed_ || !key_->isOpen()) return false;
    char text[16];
    formatDottedAddress(address, text);
    return wrote(key_->writeString(name, RcString(text)));
}

bool RegistrySerializerCrypto::writeMac(const char* name, const uint8_t* bytes) {
    if (stagedFailed_ || !key_->isOpen() || !bytes) return false;
    RcString text;
    text.format("%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
    return wrote(key_->writeString(name, text));
}

bool RegistrySerializerCrypto::beginListItem(const char* tag, const RcString& name) {
    if (stagedFailed_ || !key_->isOpen()) return false;
    // Item names become key names: an empty one, one with a backslash, or one that the
    // registry would take for an earlier item's key (letter case is not compared) would
    // lose or misplace elements.
    if (!plainName(name.c_str()) || key_->hasSubkey(name.c_str())) return false;
    return wrote(key_->writeString(nullptr, RcString(tag))) && descend(name.c_str(), true);
}

bool RegistrySerializerCrypto::endListItem(const char*) { return ascend(true); }

void RegistrySerializerCrypto::protectSecret(RcString& text) { text = scrambleText(text); }

void RegistrySerializerCrypto::revealSecret(RcString& text) { text = unscrambleText(text); }

void RegistrySerializerCrypto::beginStaged() {
    if (!staging_) return;
    stagedActive_ = false;
    stagedFailed_ = true;   // until the temporary key stands
    if (!key_->isOpen() || key_->path().isEmpty()) return;

    const RcString path = key_->path();
    const int p = path.findLastOf("\\");
    const RcString leaf = p > 0 ? RcString(path.c_str() + p) : path;
    stagedParent_ = p > 1 ? path.substr(1, p - 1) : RcString();
    stagedTemp_.format("%s%08x}}", kStagingPrefix, nextStagingNumber());
    if (leaf.isEmpty()) return;

    if (!key_->open(absolute(joinRegistryPath(stagedParent_, stagedTemp_)), true, true)) return;
    // Left over by a process that died mid-save: start from an empty key all the same.
    clearRegistryKey(*key_);
    if (!key_->isOpen()) return;
    {
        Staging& st = staging();
        std::lock_guard<std::mutex> lock(st.lock);
        st.map[stagedTemp_.c_str()] = leaf.c_str();
    }
    stagedActive_ = true;
    stagedFailed_ = false;
}

bool RegistrySerializerCrypto::endStaged(int mode) {
    if (!staging_) return true;
    lastCommitSucceeded_ = false;
    const bool active = stagedActive_;
    const bool failed = stagedFailed_;
    stagedActive_ = false;
    stagedFailed_ = false;
    if (!active) return mode != kStagedCommit;

    const HKEY root = key_->root();
    const RcString tempPath = joinRegistryPath(stagedParent_, stagedTemp_);
    Staging& st = staging();
    std::lock_guard<std::mutex> lock(st.lock);
    auto it = st.map.find(stagedTemp_.c_str());
    RcString leaf = it != st.map.end() ? RcString(it->second.c_str()) : RcString();
    if (it != st.map.end()) st.map.erase(it);

    bool committed = false;
    if (mode == kStagedCommit && !failed && !leaf.isEmpty()) {
        if (key_->open(absolute(tempPath), false, true))
            committed = key_->renameKey(absolute(joinRegistryPath(stagedParent_, leaf)));
    }
    lastCommitSucceeded_ = committed;
    if (!committed) {
        key_->close();
        deleteTree(root, stagedParent_, stagedTemp_);
        // Back on the record's key, as it was before the save.
        if (!leaf.isEmpty()) key_->open(absolute(joinRegistryPath(stagedParent_, leaf)), false, true);
    }
    return committed || mode != kStagedCommit;
}

bool RegistrySerializerCrypto::recoverStagedKeys(RegistryKey& parent) {
    if (!parent.isOpen()) return false;
    Staging& st = staging();
    std::lock_guard<std::mutex> lock(st.lock);
    bool clean = recoverInterruptedRenames(parent);
    StringList names;
    parent.enumSubkeys(names);
    for (int i = 0; i < names.count(); ++i) {
        const char* name = names[i].c_str();
        if (std::strncmp(name, kStagingPrefix, sizeof kStagingPrefix - 1) != 0) continue;
        if (st.map.count(name) != 0) continue;   // a save of this process, under way
        if (!parent.deleteSubkeyTree(name)) clean = false;
    }
    return clean;
}

bool RegistrySerializerCrypto::load(ParamLoader& record) {
    if (!key_->isOpen()) return false;
    return loadRecord(record);
}

bool RegistrySerializerCrypto::readableAs(const char* name, int32_t fieldType) const {
    DWORD type = 0, size = 0;
    if (!key_->queryValueType(name, &type, &size)) return false;
    switch (fieldType) {
    case kFieldInt:
    case kFieldBool:
        return type == REG_DWORD && size == sizeof(DWORD);
    default:
        return type == REG_SZ || type == REG_EXPAND_SZ;
    }
}

bool RegistrySerializerCrypto::loadRecord(ParamLoader& record) {
    StringList names;
    key_->enumValues(names);
    for (int i = 0; i < names.count(); ++i) {
        const char* name = names[i].c_str();
        const FieldDesc* row = record.findField(name);
        if (!row) continue;
        if (skipUnreadable_ && row->type != kFieldList && !readableAs(name, row->type)) continue;
        switch (row->type) {
        case kFieldInt:
            if (int32_t* m = record.intMember(*row)) *m = static_cast<int32_t>(key_->readDword(name));
            break;
        case kFieldBool:
            if (bool* m = record.boolMember(*row)) *m = key_->readDword(name) != 0;
            break;
        case kFieldIp:
            if (uint32_t* m = record.ipMember(*row)) {
                // Not an address (or a number out of range): the member keeps its value.
                RcString text = key_->readString(name);
                parseDottedAddress(text.c_str(), static_cast<size_t>(text.length()), m, DottedSyntax::Padded);
            }
            break;
        case kFieldString:
        case kFieldKey:
            if (RcString* m = record.stringMember(*row)) *m = key_->readString(name);
            break;
        case kFieldSecret:
            if (RcString* m = record.stringMember(*row)) {
                RcString text = key_->readString(name);
                revealSecret(text);
                *m = text;
            }
            break;
        case kFieldMac:
            if (uint8_t* m = record.macMember(*row)) {
                RcString text = key_->readString(name);
                parseMacText(text.c_str(), static_cast<size_t>(text.length()), m);   // zeros when malformed
            }
            break;
        case kFieldList:
            return false;   // a value must not carry the name of a list field
        default:
            break;          // codes above 7 are not stored
        }
    }

    key_->enumSubkeys(names);
    for (int i = 0; i < names.count(); ++i) {
        const FieldDesc* row = record.findField(names[i].c_str());
        if (!row) continue;
        if (row->type != kFieldList) return false;
        ParamListBase* list = record.listMember(*row);
        if (!list) return false;
        if (!descend(names[i].c_str(), false)) return false;
        bool ok = loadList(*list);
        if (!ascend(false)) return false;
        if (!ok) return false;
    }
    return true;
}

bool RegistrySerializerCrypto::loadList(ParamListBase& list) {
    list.clear();
    StringList items;
    key_->enumSubkeys(items);
    for (int i = 0; i < items.count(); ++i) {
        ParamLoader* element = list.newElement();
        if (!element) return false;
        if (!descend(items[i].c_str(), false)) return false;
        bool ok = loadRecord(*element);
        if (!ascend(false)) return false;
        if (!ok) return false;
    }
    return true;
}
