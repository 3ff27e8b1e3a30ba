// The data directory of the process (logs, dumps, track file, error pages) and the
// error-pages directory below it.
#pragma once

#include "core/text/RcString.h"

// A path below the data directory. The data directory is found on the first call and
// kept for the life of the process: CVDATADIR when set; else the common application-data
// folder + "\\Corvane\\CorvaneVPN" (created when missing; CVDATADIR is then set for
// children); else the current directory. The joining of the name is composeDataPath
// (core/app/DataDirPath.h).
RcString getDataDir(const char* name, bool absolute);
// Forgets the data directory found so far (tests only).
void forgetDataDirForTests();

// getDataDir("error_pages") once the process globals are set; empty before and after.
const RcString& errorPagesDir();
void setErrorPagesDir();
void clearErrorPagesDir();
