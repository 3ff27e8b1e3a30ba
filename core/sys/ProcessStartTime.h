// The time the process started (seconds since 1970), taken during static initialisation.
// The timer clock starts at it, and it seeds the numbering of staged registry writes.
#pragma once

#include <cstdint>

uint32_t processStartTime();
