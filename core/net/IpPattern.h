// Address patterns of the access lists: a single dotted address, a range "a.b.c.d-e.f.g.h"
// or a network "a.b.c.d/m.m.m.m".
#pragma once

#include <cstdint>

// Parses a strict dotted IPv4 address (four decimal parts 0-255) of exactly `length`
// characters into network byte order (the bytes a.b.c.d in memory order). False when
// the text is not such an address.
bool parseDottedAddress(const char* text, int length, uint32_t* networkOrder);

// Host-order value of an address kept in network byte order.
uint32_t addressToHostOrder(uint32_t networkOrder);

// True when `address` (network byte order) matches `pattern`. An empty or missing
// pattern, and a pattern whose addresses cannot be read, never match.
bool ipMatches(uint32_t address, const char* pattern);

// Dotted text of an address kept in network byte order ("a.b.c.d"); out needs 16 bytes.
void formatDottedAddress(uint32_t networkOrder, char out[16]);
