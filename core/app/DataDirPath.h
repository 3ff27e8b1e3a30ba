// Composition of paths below the data directory. The data directory itself is found
// once per process (see win/DataDirectory.h); this part only joins texts.
#pragma once

#include "core/text/RcString.h"

// True when the text begins with a drive letter and a colon, or with '/' or '\\'.
bool isRootedPath(const char* path);

// dataDir + "\\" + name; just the name when dataDir is empty; dataDir + "\\" when name is
// null. With `absolute` and a result that is not rooted, the result becomes
// currentDir + "\\" + dataDir + "\\" + name (the dataDir part only when not empty).
RcString composeDataPath(const RcString& dataDir, const char* name, bool absolute,
                         const RcString& currentDir);
