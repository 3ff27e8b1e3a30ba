// Address patterns of the access lists: a single dotted address, a range "a.b.c.d-e.f.g.h"
// or a network "a.b.c.d/m.m.m.m". Its addresses are read as DottedSyntax::Strict
// (core/codec/DottedAddress.h).
#pragma once

#include <cstdint>

// Host-order value of an address kept in network byte order.
uint32_t addressToHostOrder(uint32_t networkOrder);

// True when `address` (network byte order) matches `pattern`. An empty or missing
// pattern, and a pattern whose addresses cannot be read, never match.
bool ipMatches(uint32_t address, const char* pattern);
