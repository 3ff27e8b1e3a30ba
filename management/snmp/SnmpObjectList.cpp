/*
 * Builds typed SNMP values, turns them into reply text, and keeps the owned linked list of objects
 * that GET and GETNEXT search. A value fills only the field matching its type code, and
 * encodeSnmpValue reads that field alone. Identifiers are checked with parseOid when appended.
 * findNext walks from the head and compares parsed identifiers piece by piece.
 */
#include "management/snmp/SnmpObjectList.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "core/codec/DottedAddress.h"
#include "management/snmp/SnmpOid.h"

SnmpValue SnmpValue::signed32(int32_t value, int32_t type) {
    SnmpValue v;
    v.type = type;
    v.int32 = value;
    return v;
}

SnmpValue SnmpValue::unsigned32Value(uint32_t value) {
    SnmpValue v;
    v.type = snmptype::kUnsigned32;
    v.unsigned32 = value;
    return v;
}

SnmpValue SnmpValue::signed64(int64_t value) {
    SnmpValue v;
    v.type = snmptype::kInt64;
    v.int64 = value;
    return v;
}

SnmpValue SnmpValue::ipAddress(uint32_t networkOrder) {
    SnmpValue v;
    v.type = snmptype::kIpAddress;
    v.address = networkOrder;
    return v;
}

SnmpValue SnmpValue::textValue(const RcString& value) {
    SnmpValue v;
    v.type = snmptype::kText;
    v.text = value;
    return v;
}

SnmpValue SnmpValue::charArray(const char* value, size_t length) {
    SnmpValue v;
    v.type = snmptype::kChars;
    // Copies min(length, 11) bytes and the rest stays zero. A null value leaves all 11 bytes zero.
    if (value) std::memcpy(v.chars, value, length < kSnmpCharsLength ? length : kSnmpCharsLength);
    return v;
}

SnmpValue SnmpValue::ofType(int32_t type) {
    SnmpValue v;
    v.type = type;
    return v;
}

void formatSnmpChars(const char* chars, RcString& out) {
    size_t n = 0;
    while (n < kSnmpCharsLength && chars[n]) ++n;
    // Width 11 with precision n pads on the left: "abc" gives eight spaces then abc. Eleven
    // characters with no NUL print exactly, and no byte past the array is read.
    out.format("%*.*s", static_cast<int>(kSnmpCharsLength), static_cast<int>(n), chars);
}

bool encodeSnmpValue(const SnmpValue& value, RcString& out) {
    switch (value.type) {
        case snmptype::kInt32:
        case snmptype::kInt32Second:
        case snmptype::kInt32Third:
            // The result of format is checked, so a formatting error shows up as an encoding
            // failure.
            return out.format("%d", static_cast<int>(value.int32)) >= 0;
        case snmptype::kUnsigned32:
            return out.format("%u", static_cast<unsigned>(value.unsigned32)) >= 0;
        case snmptype::kInt64:
            return out.format("%lld", static_cast<long long>(value.int64)) >= 0;
        case snmptype::kIpAddress: {
            char dotted[16];
            formatDottedAddress(value.address, dotted);
            out = dotted;
            return true;
        }
        case snmptype::kText:
            out = value.text;
            return true;
        case snmptype::kChars:
            formatSnmpChars(value.chars, out);
            return true;
        default:
            return false;
    }
}

SnmpObjectList::~SnmpObjectList() { clear(); }

bool SnmpObjectList::append(const char* oid, const SnmpValue& value) {
    std::vector<uint32_t> pieces;
    // Parsing only validates the identifier. The pieces are dropped and the text is stored as
    // given.
    if (!parseOid(oid, pieces)) return false;
    auto* object = new SnmpObject;
    object->oid = oid;
    object->value = value;
    objects_.append(object);
    return true;
}

void SnmpObjectList::clear() {
    while (SnmpObject* object = objects_.popFront()) delete object;
}

const SnmpObject* SnmpObjectList::find(const char* oid) const {
    // A null identifier is searched as the empty text.
    if (!oid) oid = "";
    for (const SnmpObject* object : objects_)
        if (std::strcmp(object->oid.c_str(), oid) == 0) return object;
    return nullptr;
}

const SnmpObject* SnmpObjectList::findNext(const char* oid) const {
    if (!oid) oid = "";
    std::vector<uint32_t> request;
    if (!parseOid(oid, request)) return nullptr;
    std::vector<uint32_t> pieces;
    for (const SnmpObject* object : objects_) {
        // The exact text is tested before any parsing, so an object matching the request byte for
        // byte answers with its successor.
        if (std::strcmp(object->oid.c_str(), oid) == 0) return next(object);
        // `pieces` is reused across objects because parseOid clears it each time. An object whose
        // text does not parse is passed over.
        if (!parseOid(object->oid.c_str(), pieces)) continue;
        size_t shorter = request.size() < pieces.size() ? request.size() : pieces.size();
        size_t i = 0;
        while (i < shorter && request[i] == pieces[i]) ++i;
        if (i < shorter) {
            if (request[i] < pieces[i]) return object;
            continue;  // the request is greater: go on
        }
        // Equal over the shorter length: the request is this identifier or leads it.
        if (request.size() <= pieces.size()) return next(object);
        // This identifier leads the request, so it comes before it: go on.
    }
    // Every object is smaller than the request or leads it, so there is no next object.
    return nullptr;
}
