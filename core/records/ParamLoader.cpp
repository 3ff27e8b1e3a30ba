/*
 * Implements the table-driven side of records: field lookup by name or key, saving through a
 * ParamSerializer, typed member access and deep copying. Every walk follows a record's FieldTable
 * chain from fieldTable() through each base pointer. Lookups stop at the first match, starting
 * from the most derived table. Saving recurses so that the outermost base's rows are written
 * first. Rows reach members only through their access function, and the typed getters gate that by
 * type code, so a row of another class or of the wrong type yields null and the step fails.
 */
#include "core/records/ParamLoader.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/records/ParamList.h"
#include "core/records/ParamSerializer.h"

// Linear scan where the first match wins, so a duplicate name within one table hides the later
// row; rows with a null name are passed over.
const FieldDesc* findFieldRow(const char* name, const FieldDesc* table, int count) {
    if (!name || !table || count < 1) return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].name && std::strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

// Only the first kFieldKey row of a table counts; keyField() below applies the same rule across
// the whole chain, most derived table first.
const FieldDesc* findKeyRow(const FieldDesc* table, int count) {
    if (!table || count < 1) return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].type == kFieldKey) return &table[i];
    return nullptr;
}

// ---- RepliBase ----

static const FieldDesc kRepliRows[] = {
    cvField<kFieldInt, &RepliBase::repVersion>("REP_VERSION"),
    cvField<kFieldInt, &RepliBase::repHost>("REP_HOST"),
};
// A record that passes &RepliBase::kFieldTable as its base gets REP_VERSION and REP_HOST written
// by saveChain before its own rows.
const FieldTable RepliBase::kFieldTable = makeFieldTable(kRepliRows);

// ---- ParamLoader ----

const FieldDesc* ParamLoader::findField(const char* name) const {
    // Own table first, so a derived row with the same name as a base row shadows it for lookups,
    // while saveChain still writes both.
    for (const FieldTable* t = &fieldTable(); t; t = t->base)
        if (const FieldDesc* row = findFieldRow(name, t->rows, t->count)) return row;
    return nullptr;
}

const FieldDesc* ParamLoader::keyField() const {
    for (const FieldTable* t = &fieldTable(); t; t = t->base)
        if (const FieldDesc* row = findKeyRow(t->rows, t->count)) return row;
    return nullptr;
}

namespace {
// Writes the base tables first (outermost base first), then the table itself.
bool saveChain(ParamLoader& record, ParamSerializer& s, const FieldTable* t) {
    // Recursing to the base before writing t's rows fixes the order: for a chain Derived to
    // RepliBase, REP_VERSION and REP_HOST come first, then Derived's rows. The first false at any
    // level stops the walk.
    if (!t) return true;
    if (!saveChain(record, s, t->base)) return false;
    return ParamLoader::saveFields(record, s, t->rows, t->count);
}

// Registry names compare without regard to case; texts are in the Windows-1252 code page,
// so its accented capitals fold as well as the ASCII ones.
std::string foldCase(const RcString& s) {
    // Works on a byte copy of the full length; ASCII capitals map to lower case, so "Alpha"
    // becomes "alpha", and bytes outside the listed ranges pass through unchanged.
    std::string r(s.c_str(), static_cast<size_t>(s.length()));
    for (char& ch : r) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c = static_cast<unsigned char>(c + 0x20);
        else if (c == 0x8A || c == 0x8C || c == 0x8E) c = static_cast<unsigned char>(c + 0x10);
        else if (c == 0x9F) c = 0xFF;
        ch = static_cast<char>(c);
    }
    return r;
}

// A name that can stand as a storage name: not empty, no backslash, no NUL inside.
bool isStorableName(const RcString& name) {
    // Both scans cover the full length instead of stopping at a terminator, so a NUL inside the
    // text is found.
    size_t n = static_cast<size_t>(name.length());
    return n > 0 && !std::memchr(name.c_str(), '\\', n) && !std::memchr(name.c_str(), 0, n);
}

bool saveList(ParamLoader& record, ParamSerializer& s, const FieldDesc& row) {
    ParamListBase* list = record.listMember(row);
    if (!list) return false;
    if (!s.beginList(row.name)) return false;
    // Asked once per list; the name checks and the set of seen names apply only to forms that turn
    // item names into storage names.
    const bool checkNames = s.needsSafeItemNames();
    std::set<std::string> seen;  // item names folded to lower case
    for (int i = 0; i < list->count(); ++i) {
        ParamLoader* item = list->at(i);
        RcString name;
        // Keyed items are named by their key text, unkeyed ones by position: index 7 becomes
        // "0007", and index 12345 stays "12345" because %04d only pads.
        if (RcString* key = item->keyField() ? item->keyAddress() : nullptr) {
            name = *key;
        } else {
            char index[16];
            std::snprintf(index, sizeof index, "%04d", i);
            name = index;
        }
        if (checkNames) {
            // Checked before beginListItem, so a refused name writes nothing for that item; the
            // set holds folded names, so "Alpha" after "alpha" fails the whole save.
            if (!isStorableName(name)) return false;
            if (!seen.insert(foldCase(name)).second) return false;
        }
        if (!s.beginListItem(item->tag(), name)) return false;
        // The item goes out without its own object tag, since beginListItem already carries that
        // tag.
        if (!item->save(s, false)) return false;
        if (!s.endListItem(item->tag())) return false;
    }
    return s.endList(row.name);
}
}  // namespace

bool ParamLoader::save(ParamSerializer& serializer, bool withTag) {
    // withTag false is the path for list items, which beginListItem wraps instead.
    if (withTag && !serializer.beginObject(tag())) return false;
    bool ok = saveChain(*this, serializer, &fieldTable());
    // endObject is reached only when every row was written.
    if (withTag && ok) serializer.endObject(tag());
    return ok;
}

bool ParamLoader::saveFields(ParamLoader& record, ParamSerializer& s, const FieldDesc* table,
                             int count) {
    // An empty table, such as one from makeEmptyFieldTable, writes nothing and succeeds.
    if (!table || count < 1) return true;
    bool ok = true;
    // The loop stops at the first failed row, so later rows are not written; a null member address
    // counts as a failure.
    for (int i = 0; i < count && ok; ++i) {
        const FieldDesc& row = table[i];
        switch (row.type) {
        case kFieldInt: {
            int32_t* v = record.intMember(row);
            ok = v && s.writeInt(row.name, *v);
            break;
        }
        case kFieldBool: {
            bool* v = record.boolMember(row);
            ok = v && s.writeBool(row.name, *v);
            break;
        }
        case kFieldIp: {
            uint32_t* v = record.ipMember(row);
            ok = v && s.writeIp(row.name, *v);
            break;
        }
        // Key rows are written like plain strings; the key matters only for list item names and
        // lookups.
        case kFieldString:
        case kFieldKey: {
            RcString* v = record.stringMember(row);
            ok = v && s.writeString(row.name, *v);
            break;
        }
        case kFieldSecret: {
            RcString* v = record.stringMember(row);
            if (!v) {
                ok = false;
                break;
            }
            // The member itself stays in clear text; only this copy goes through protectSecret
            // before it is written.
            RcString copy(*v);
            s.protectSecret(copy);
            ok = s.writeString(row.name, copy);
            break;
        }
        case kFieldList:
            ok = saveList(record, s, row);
            break;
        case kFieldMac: {
            uint8_t* v = record.macMember(row);
            ok = v && s.writeMac(row.name, v);
            break;
        }
        // Unknown codes, such as rows from cvSkippedField, neither write anything nor fail.
        default:
            break;  // unknown type code: skipped
        }
    }
    return ok;
}

void* ParamLoader::fieldAddress(const FieldDesc& row) {
    // A null accessor yields null; otherwise the accessor's dynamic_cast gives null when the
    // record is not of the row's class.
    return row.access ? row.access(*this) : nullptr;
}

int32_t* ParamLoader::intMember(const FieldDesc& row) {
    return row.type == kFieldInt ? static_cast<int32_t*>(fieldAddress(row)) : nullptr;
}

bool* ParamLoader::boolMember(const FieldDesc& row) {
    return row.type == kFieldBool ? static_cast<bool*>(fieldAddress(row)) : nullptr;
}

uint32_t* ParamLoader::ipMember(const FieldDesc& row) {
    return row.type == kFieldIp ? static_cast<uint32_t*>(fieldAddress(row)) : nullptr;
}

RcString* ParamLoader::stringMember(const FieldDesc& row) {
    // One getter serves all three RcString codes, so a kFieldSecret row hands out the clear text.
    if (row.type != kFieldString && row.type != kFieldKey && row.type != kFieldSecret)
        return nullptr;
    return static_cast<RcString*>(fieldAddress(row));
}

ParamListBase* ParamLoader::listMember(const FieldDesc& row) {
    return row.type == kFieldList ? static_cast<ParamListBase*>(fieldAddress(row)) : nullptr;
}

uint8_t* ParamLoader::macMember(const FieldDesc& row) {
    return row.type == kFieldMac ? static_cast<uint8_t*>(fieldAddress(row)) : nullptr;
}

RcString* ParamLoader::keyAddress() {
    const FieldDesc* row = keyField();
    return row ? stringMember(*row) : nullptr;
}

RcString ParamLoader::keyText() const {
    // const_cast only to reuse keyAddress; the key is copied out and never modified.
    RcString* k = const_cast<ParamLoader*>(this)->keyAddress();
    return k ? *k : RcString();
}

bool ParamLoader::copyFieldsFrom(const ParamLoader& source) {
    // Copying a record onto itself succeeds without touching anything.
    if (&source == this) return true;
    ParamLoader& src = const_cast<ParamLoader&>(source);  // read only
    // Every row must reach a member of the source before anything is copied.
    for (const FieldTable* t = &fieldTable(); t; t = t->base)
        for (int i = 0; i < t->count; ++i) {
            const FieldDesc& row = t->rows[i];
            // The first pass only validates: every row with a known code and an accessor must
            // resolve on both records. A source of an unrelated class therefore returns false
            // before any member changes.
            if (row.type < kFieldInt || row.type > kFieldMac || !row.access) continue;
            if (!src.fieldAddress(row) || !fieldAddress(row)) return false;
        }
    for (const FieldTable* t = &fieldTable(); t; t = t->base)
        for (int i = 0; i < t->count; ++i) {
            const FieldDesc& row = t->rows[i];
            // The second pass dereferences without checks because the first pass proved that each
            // address exists, and each typed getter is called only for its own type code.
            if (!row.access) continue;
            switch (row.type) {
            case kFieldInt: *intMember(row) = *src.intMember(row); break;
            case kFieldBool: *boolMember(row) = *src.boolMember(row); break;
            case kFieldIp: *ipMember(row) = *src.ipMember(row); break;
            case kFieldString:
            case kFieldKey:
            case kFieldSecret: *stringMember(row) = *src.stringMember(row); break;
            // Lists are copied element by element through copyFrom, so this record gets its own
            // items rather than shared pointers.
            case kFieldList: listMember(row)->copyFrom(*src.listMember(row)); break;
            // Six bytes, matching the uint8_t[6] that cvField requires for kFieldMac.
            case kFieldMac: std::memcpy(macMember(row), src.macMember(row), 6); break;
            default: break;
            }
        }
    return true;
}
