// The SNMP object service's list of monitoring objects: each object is named by an object
// identifier (dotted decimal text) and holds a typed value. The list is doubly linked and
// kept in identifier order by whoever adds to it; it owns its objects. GET finds an object
// by its exact text, GETNEXT the object that follows a requested identifier.
//
// Value types and the text a reply carries for them:
//   0, 2, 6  signed 32-bit    "%d"
//   1        unsigned 32-bit  "%u"
//   3        signed 64-bit    "%lld"
//   4        IPv4 address     dotted text
//   5        text             the text
//   7        11 characters    right-aligned in 11 columns (at most the 11 characters)
//   other    no text (cannot be encoded)
//
// The list has no lock of its own: its commands run under the process-wide command lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/IntrusiveList.h"
#include "core/text/RcString.h"

namespace snmptype {
constexpr int32_t kInt32 = 0;
constexpr int32_t kUnsigned32 = 1;
constexpr int32_t kInt32Second = 2;
constexpr int32_t kInt64 = 3;
constexpr int32_t kIpAddress = 4;
constexpr int32_t kText = 5;
constexpr int32_t kInt32Third = 6;
constexpr int32_t kChars = 7;
}  // namespace snmptype

// Characters of a type-7 value.
constexpr size_t kSnmpCharsLength = 11;

struct SnmpValue {
    int32_t type = snmptype::kInt32;
    int32_t int32 = 0;
    uint32_t unsigned32 = 0;
    int64_t int64 = 0;
    uint32_t address = 0;          // network byte order
    RcString text;
    char chars[kSnmpCharsLength] = {};   // not NUL-terminated when all 11 are used

    // Types 0, 2 and 6.
    static SnmpValue signed32(int32_t value, int32_t type = snmptype::kInt32);
    static SnmpValue unsigned32Value(uint32_t value);
    static SnmpValue signed64(int64_t value);
    static SnmpValue ipAddress(uint32_t networkOrder);
    static SnmpValue textValue(const RcString& value);
    // Copies at most 11 bytes of `value` (fewer when it ends sooner).
    static SnmpValue charArray(const char* value, size_t length);
    // A value of any type code, holding nothing (for codes without a value of their own).
    static SnmpValue ofType(int32_t type);
};

// The text of a value as a reply carries it; false when the type cannot be encoded.
bool encodeSnmpValue(const SnmpValue& value, RcString& out);
// The text of an 11-character array: its characters up to the first NUL, at most 11,
// right-aligned in 11 columns. Reads no byte beyond the eleventh.
void formatSnmpChars(const char* chars, RcString& out);

struct SnmpObject {
    ListLinks<SnmpObject> links;
    RcString oid;
    SnmpValue value;
};

class SnmpObjectList {
public:
    SnmpObjectList() = default;
    SnmpObjectList(const SnmpObjectList&) = delete;
    SnmpObjectList& operator=(const SnmpObjectList&) = delete;
    ~SnmpObjectList();

    // Appends an object at the tail; the caller adds in identifier order. False (nothing
    // added) when the identifier does not parse (parseOid).
    [[nodiscard]] bool append(const char* oid, const SnmpValue& value);
    void clear();

    // GET: the first object whose identifier text equals `oid` byte for byte, or null.
    const SnmpObject* find(const char* oid) const;
    // GETNEXT: the object after the requested identifier, or null (also for an identifier
    // that does not parse). Walking from the head: an object whose text equals the request,
    // or whose identifier the request equals or leads (the request is a leading part of
    // it), answers with the object after it; the first object whose identifier is greater
    // than the request answers itself; an object whose identifier leads the request, or is
    // smaller, is passed over.
    const SnmpObject* findNext(const char* oid) const;

    using Objects = IntrusiveList<SnmpObject, &SnmpObject::links>;
    const SnmpObject* head() const { return objects_.head(); }
    static const SnmpObject* next(const SnmpObject* object) { return Objects::next(object); }
    static const SnmpObject* previous(const SnmpObject* object) { return Objects::previous(object); }
    int count() const { return objects_.count(); }

private:
    Objects objects_;
};
