// ParamLoader: base of every record. A record class declares its members and one static
// field table; both serialized forms (text and registry) are driven by that table alone.
//
// Declaring a record:
//     struct PortParam : ParamLoader {
//         CV_RECORD(PortParam)
//         int32_t port = 0;
//         RcString name;
//     };
//     // in the .cpp:
//     const char* const PortParam::kTag = "PORT_PARAM";
//     static const FieldDesc kPortRows[] = {
//         cvField<kFieldInt, &PortParam::port>("PORT"),
//         cvField<kFieldKey, &PortParam::name>("NAME"),
//     };
//     const FieldTable PortParam::kFieldTable = makeFieldTable(kPortRows);
// A derived record passes its base's table: makeFieldTable(kRows, &Base::kFieldTable);
// the base's fields are then written first. Members are reached through member pointers,
// never through offsets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/text/RcString.h"

class ParamSerializer;
class ParamListBase;
class ParamLoader;

// Type codes of field rows. Codes above 7 are skipped by every walker and loader.
enum FieldType : int32_t {
    kFieldInt = 0,     // int32_t
    kFieldBool = 1,    // bool
    kFieldIp = 2,      // uint32_t, network byte order (first octet in the lowest byte)
    kFieldString = 3,  // RcString
    kFieldKey = 4,     // RcString, the record's key (the first such row counts)
    kFieldSecret = 5,  // RcString, clear in memory, protected when stored
    kFieldList = 6,    // a ParamList<T> member
    kFieldMac = 7,     // uint8_t[6]
};

// One row of a field table. `access` returns the member's address inside a record of the
// table's class (null when given a record of another class); rows of unknown type codes
// may have a null accessor.
struct FieldDesc {
    const char* name;
    int32_t type;
    void* (*access)(ParamLoader& record);
};

// A record class's own rows plus the table of the record class it derives from (or null).
struct FieldTable {
    const FieldDesc* rows;
    int32_t count;
    const FieldTable* base;
};

// The first row named exactly `name` (case-sensitive), or null (also when count < 1).
const FieldDesc* findFieldRow(const char* name, const FieldDesc* table, int count);
// The first row of type kFieldKey, or null (also when count < 1).
const FieldDesc* findKeyRow(const FieldDesc* table, int count);

namespace records_detail {
template <class P> struct MemberPointer;
template <class R, class M> struct MemberPointer<M R::*> {
    using Record = R;
    using Member = M;
};

template <int Type, class M> struct Fits : std::false_type {};
template <> struct Fits<kFieldInt, int32_t> : std::true_type {};
template <> struct Fits<kFieldBool, bool> : std::true_type {};
template <> struct Fits<kFieldIp, uint32_t> : std::true_type {};
template <> struct Fits<kFieldString, RcString> : std::true_type {};
template <> struct Fits<kFieldKey, RcString> : std::true_type {};
template <> struct Fits<kFieldSecret, RcString> : std::true_type {};
template <> struct Fits<kFieldMac, uint8_t[6]> : std::true_type {};
template <class M> struct Fits<kFieldList, M> : std::is_base_of<ParamListBase, M> {};

template <auto P>
void* access(ParamLoader& record) {
    using R = typename MemberPointer<decltype(P)>::Record;
    R* r = dynamic_cast<R*>(&record);
    return r ? static_cast<void*>(&(r->*P)) : nullptr;
}
}  // namespace records_detail

// A checked row: the member's C++ type must match the type code.
template <int Type, auto P>
constexpr FieldDesc cvField(const char* name) {
    using M = typename records_detail::MemberPointer<decltype(P)>::Member;
    static_assert(records_detail::Fits<Type, M>::value, "member type does not fit the type code");
    return FieldDesc{name, Type, &records_detail::access<P>};
}

// A row that every walker skips (a type code above 7).
constexpr FieldDesc cvSkippedField(const char* name, int32_t type) {
    return FieldDesc{name, type, nullptr};
}

template <size_t N>
constexpr FieldTable makeFieldTable(const FieldDesc (&rows)[N], const FieldTable* base = nullptr) {
    return FieldTable{rows, static_cast<int32_t>(N), base};
}
constexpr FieldTable makeEmptyFieldTable(const FieldTable* base = nullptr) {
    return FieldTable{nullptr, 0, base};
}

// Inside a record class: the tag and the table, and the two overrides that return them.
#define CV_RECORD(ClassName)                                                   \
public:                                                                        \
    static const char* const kTag;                                             \
    static const FieldTable kFieldTable;                                       \
    const char* tag() const override { return kTag; }                          \
    const FieldTable& fieldTable() const override { return kFieldTable; }

class ParamLoader {
public:
    ParamLoader() = default;
    ParamLoader(const ParamLoader&) = default;
    ParamLoader& operator=(const ParamLoader&) = default;
    virtual ~ParamLoader() = default;

    // The record's tag, e.g. "STRING_PARAM".
    virtual const char* tag() const = 0;
    // The record class's own table; its `base` chain leads to the base classes' tables.
    virtual const FieldTable& fieldTable() const = 0;

    // The row of that name: own table first, then the bases'. Null when none.
    virtual const FieldDesc* findField(const char* name) const;
    // The key row: own table first, then the bases'. Null when none.
    virtual const FieldDesc* keyField() const;
    // Writes the record: beginObject (withTag), base fields, own fields, endObject (withTag).
    virtual bool save(ParamSerializer& serializer, bool withTag);

    // Address of the member a row of this record's table chain describes (null for a row
    // of another class or a row without accessor).
    void* fieldAddress(const FieldDesc& row);
    // Typed member access; null when the row's type code does not match.
    int32_t* intMember(const FieldDesc& row);
    bool* boolMember(const FieldDesc& row);
    uint32_t* ipMember(const FieldDesc& row);
    RcString* stringMember(const FieldDesc& row);  // types 3, 4 and 5
    ParamListBase* listMember(const FieldDesc& row);
    uint8_t* macMember(const FieldDesc& row);      // six bytes
    // The key member, or null for a record without a key row.
    RcString* keyAddress();
    // The key text (empty for a record without key row).
    RcString keyText() const;

    // The walker: writes the rows of one table in order while every call returns true.
    static bool saveFields(ParamLoader& record, ParamSerializer& serializer,
                           const FieldDesc* table, int count);

    // Deep copy of every field of `source` into this record (base tables included; lists
    // get their own copies of the elements). False when `source` is not of this record's
    // class or a class derived from it (nothing is copied then).
    bool copyFieldsFrom(const ParamLoader& source);
};

// A record shared between threads: a reference count updated atomically. The creator
// chooses the initial count; the last release() deletes the object.
class ParamLoaderRefCounted : public ParamLoader {
public:
    explicit ParamLoaderRefCounted(int32_t initialCount = 1) : refs_(initialCount) {}
    ParamLoaderRefCounted(const ParamLoaderRefCounted& other) : ParamLoader(other), refs_(1) {}
    ParamLoaderRefCounted& operator=(const ParamLoaderRefCounted& other) {
        ParamLoader::operator=(other);  // the count stays with the object
        return *this;
    }

    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t refCount() const { return refs_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refs_;
};

// Base of the records that replicate (users, groups, group parameters): REP_VERSION and
// REP_HOST, written before the derived record's own fields.
class RepliBase : public ParamLoader {
public:
    static const FieldTable kFieldTable;
    const FieldTable& fieldTable() const override { return kFieldTable; }

    int32_t repVersion = 0;
    int32_t repHost = 0;
};
