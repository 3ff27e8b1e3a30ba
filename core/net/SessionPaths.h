// The accounting file of a session: "<CVDATADIR>/sessions/<user>-<a.b.c.d>", left by
// another program and renamed with ".end" when the session ends.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// True when the user name may become part of a file name: not empty of meaning for a
// path (no "..", "/" or "\").
bool sessionUserFitsPath(const char* user);
// The path for the data directory, user and address (network order); empty when the
// directory is empty or the user name does not fit a path.
RcString sessionAccountingPath(const char* dataDir, const char* user, uint32_t address);
