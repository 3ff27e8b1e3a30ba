// What the packet-divert driver does with a compiled filter object (DivertFilter.h): it
// checks the object before taking it, and runs it on each packet. The simulated divert
// device runs our filters with it, and the tests check the compiler's output by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/divert/DivertRequest.h"

// A whole run of instructions with known fields and tests, whose every jump goes forward
// to an instruction of the object or ends the run.
bool divertFilterObjectValid(const uint8_t* object, size_t length);

// Whether the packet, captured at `address`, passes the filter. An object that is not
// valid passes nothing. The packet is read only within `length` bytes.
bool divertFilterMatches(const uint8_t* object, size_t length, const uint8_t* packet, size_t packetLength,
                         const DivertAddress& address);
