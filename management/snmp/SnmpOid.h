// Object identifiers of the SNMP object list: the dotted decimal text read as a sequence of
// numbers, as GETNEXT orders the objects by it.
#pragma once

#include <cstdint>
#include <vector>

// Pieces an identifier may have at most (the SNMP limit on sub-identifiers).
constexpr int kMaxOidPieces = 128;
// Decimal digits a piece may have at most (a 32-bit number).
constexpr int kMaxOidPieceDigits = 10;

// Splits the text at "." and reads each piece as a decimal number (an empty piece reads as
// 0, so the empty text is the one-piece sequence 0). The identifier is invalid (false,
// `pieces` emptied) when a piece other than the last reads as 0, when a piece holds
// anything but the digits 0 to 9 or more than kMaxOidPieceDigits of them or a value above
// 4294967295, or when there are more than kMaxOidPieces pieces.
bool parseOid(const char* text, std::vector<uint32_t>& pieces);
