// Text form of the MAC address field of records (type 7), read by both the record text
// and the registry form. Every number is scanned into a wide integer and range-checked
// before it becomes a byte. (The IPv4 field, type 2, is read by parseDottedAddress with
// DottedSyntax::Padded, core/codec/DottedAddress.h.)
#pragma once

#include <cstddef>
#include <cstdint>

// Six hexadecimal numbers 0..FF joined by colons (blanks and a "0x" allowed before each
// number, text after the sixth ignored). When the text is not of that form, the six bytes
// become zeros and the result is false.
bool parseMacText(const char* text, size_t length, uint8_t* bytes);
