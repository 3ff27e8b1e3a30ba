/*
 * Turns dotted decimal identifier text into its numbers, and rejects malformed text with an
 * emptied vector.
 */
#include "management/snmp/SnmpOid.h"

bool parseOid(const char* text, std::vector<uint32_t>& pieces) {
    pieces.clear();
    if (!text) text = "";
    const char* p = text;
    for (;;) {
        // The limit is checked before each piece, so 128 pieces pass and a 129th fails.
        if (static_cast<int>(pieces.size()) == kMaxOidPieces) {
            pieces.clear();
            return false;
        }
        uint64_t value = 0;
        int digits = 0;
        for (; *p && *p != '.'; ++p) {
            if (*p < '0' || *p > '9' || ++digits > kMaxOidPieceDigits) {
                pieces.clear();
                return false;
            }
            value = value * 10 + static_cast<uint64_t>(*p - '0');
        }
        // Ten digits can exceed 32 bits, as 9999999999 does, so the 64-bit sum is tested.
        if (value > 0xFFFFFFFFull) {
            pieces.clear();
            return false;
        }
        pieces.push_back(static_cast<uint32_t>(value));
        if (!*p) break;
        ++p;  // past the "."
        // A zero is tested only when a dot follows it, so "1.0" is valid while "0.1" and "1..2"
        // are not.
        if (value == 0) {  // a 0 before the last piece
            pieces.clear();
            return false;
        }
    }
    return true;
}
