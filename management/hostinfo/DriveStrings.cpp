/*
 * Splits NUL-separated strings into RcStrings, skipping empty ones; an unterminated last string
 * ends at length.
 */
#include "management/hostinfo/DriveStrings.h"

void splitDriveStrings(const char* data, size_t length, std::vector<RcString>& roots) {
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && data[i] != '\0') continue;
        if (i > start) roots.emplace_back(data + start, static_cast<int>(i - start));
        start = i + 1;
    }
}
