// The capture driver of this process and the interface index of a local address.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// The driver kind (CaptureDriverChoice.h): the kind chosen before while it is one of the
// three, else chosen now from the Windows version code, the string value "netdriver" of
// the configuration key (cfg4) and, where that decides, whether "\\.\Flowshim" opens. The
// kind is kept for the process (an empty one is not: the choice runs again next time).
RcString chooseCaptureDriver();
// Tests: forgets the kind kept.
void resetCaptureDriverForTests();
// Tests: keeps `kind` (one of the three) as if it had been chosen.
void setCaptureDriverForTests(const char* kind);

// The index of the interface that holds the address (network order), from the address
// table; -1 when no row holds it or the table cannot be read.
int32_t interfaceIndexOf(uint32_t address);
