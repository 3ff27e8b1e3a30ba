// The program's own identity: the path and directory of its file, its version (first line
// of "prod_version.cfg") and the title made from them ("Corvane VPN <version> (server
// <first six digits of the file's MD5>)"), shown by the first log line.
#pragma once

#include "core/text/RcString.h"

// Reads the program file's path, "prod_version.cfg" from the current directory and the
// program file's digest, and makes the title.
void initProgramTitle();
// Empties the title (orderly shutdown); path, directory and version stay.
void clearProgramTitle();

const RcString& programTitle();       // "Corvane VPN <version> (server <6 digest digits>)"
const RcString& programVersion();     // first line of prod_version.cfg, or "-devel"
const RcString& programDirectory();   // directory of the program file, no trailing '\\'
const RcString& programPath();        // full path of the program file
