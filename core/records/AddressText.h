// Text forms of the address fields of records (IPv4 type 2, MAC type 7), read by both the
// record text and the registry form. Every number is scanned into a wide integer and
// range-checked before it becomes a byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Four decimal numbers 0..255 joined by dots, blanks allowed around the whole and nowhere
// else. On success the first number goes into the lowest-addressed byte of *address;
// otherwise *address is left alone and the result is false.
bool parseIpText(const char* text, size_t length, uint32_t* address);

// Six hexadecimal numbers 0..FF joined by colons (blanks and a "0x" allowed before each
// number, text after the sixth ignored). When the text is not of that form, the six bytes
// become zeros and the result is false.
bool parseMacText(const char* text, size_t length, uint8_t* bytes);
