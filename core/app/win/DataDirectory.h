// The data directory of the process (logs, dumps, track file, error pages) and the
// error-pages directory below it.
#pragma once

#include <windows.h>

#include "core/text/RcString.h"

// A path below the data directory. The data directory is found on the first call and
// kept for the life of the process: CVDATADIR when set; else the common application-data
// folder + "\\Corvane\\CorvaneVPN" (created when missing; CVDATADIR is then set for
// children); else the current directory. The joining of the name is composeDataPath
// (core/app/DataDirPath.h).
RcString getDataDir(const char* name, bool absolute);
// Forgets the data directory found so far (tests only).
void forgetDataDirForTests();
// The data directory itself, as getDataDir found it (no trailing separator added).
RcString dataDirectory();
// True when CVDATADIR named the directory before the process first looked for it: the
// operator chose it, and its access list is theirs.
bool dataDirChosenByOperator();

// True when a component of `path` below `base` is a reparse point (a junction or a
// symbolic link), so that an operation on it could reach a place outside the data
// directory; also when the path is too long to check. Components of `base` itself are not
// looked at (a CVDATADIR that passes through a link is the operator's). Uses no heap.
bool linkBelow(const char* base, const char* path);
// The attribute query linkBelow uses (GetFileAttributesA); tests report reparse points
// where Wine cannot make them. Null restores.
void setPathAttributesForTests(DWORD (*query)(const char* path));
// The attributes the test seam above gives for `path`; false when no seam is set.
bool pathAttributesFromTests(const char* path, DWORD& attributes);
// The line a refused operation is logged with: "<who>: <operation> recusado: <path> passa
// por uma junção ou link simbólico".
RcString linkRefusalText(const char* who, const char* operation, const char* path);

// getDataDir("error_pages") once the process globals are set; empty before and after.
const RcString& errorPagesDir();
void setErrorPagesDir();
void clearErrorPagesDir();
