// The list of logical drive strings as the system gives it: NUL-terminated roots one after
// the other ("C:\\", NUL, "D:\\", NUL, ..., NUL).
#pragma once

#include <cstddef>
#include <vector>

#include "core/text/RcString.h"

// Appends every non-empty string of the first `length` bytes of `data` to `roots`; a last
// string without its NUL ends at `length`. Reads no byte at or beyond `length`.
void splitDriveStrings(const char* data, size_t length, std::vector<RcString>& roots);
