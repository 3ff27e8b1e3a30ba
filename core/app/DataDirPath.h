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

// Walks the components of `path` that lie below `base`: for each (the last one being
// `path` itself) `visit` gets the path up to and including it, and the walk stops at the
// first for which it answers true. Separators '\\' and '/' count alike and letters are
// compared without regard to case. True when `visit` answered true, or when the path is
// too long to walk (the caller then treats it as it would a refused one); false when no
// component did or `path` is not below `base`. Uses no heap: it runs in crashed processes.
bool anyComponentBelow(const char* base, const char* path, bool (*visit)(const char* prefix, void* context),
                       void* context);
