// Reading hexadecimal digits: the one digit reader of the text forms (MAC addresses,
// scrambled secrets).
#pragma once

// Value 0..15 of a hexadecimal digit in either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}
