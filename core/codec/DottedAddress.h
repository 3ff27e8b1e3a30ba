// The dotted text of an IPv4 address ("a.b.c.d"): the one reader, with the two syntaxes the
// system accepts, and the writer. Addresses are kept in network byte order: the first
// number in the lowest-addressed byte.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DottedSyntax {
    // Exactly four parts of one to three decimal digits, each 0..255, and nothing else
    // (access patterns, host names given to the socket layer).
    Strict,
    // Blanks (space, tab, CR, LF, VT, FF) allowed around the whole text and nowhere else;
    // a part is any run of decimal digits whose value is 0..255 (record text and registry
    // form of an address field).
    Padded,
};

// Reads exactly `length` characters of `text`. On success the address goes into
// *networkOrder; otherwise *networkOrder is left alone and the result is false.
bool parseDottedAddress(const char* text, size_t length, uint32_t* networkOrder,
                        DottedSyntax syntax);

// Dotted text of an address ("a.b.c.d", decimal without leading zeros); out needs 16 bytes.
void formatDottedAddress(uint32_t networkOrder, char out[16]);
