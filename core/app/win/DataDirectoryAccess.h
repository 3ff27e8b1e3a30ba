// The data directory as the service needs it before its first use: a protected access list
// (SYSTEM and Administrators full control, Users read, owner Administrators, nothing
// inherited from above) on it and on the company folder above it, so that no other user
// can plant files, links or track lines where the service moves and writes as SYSTEM; and
// its folders "logs", "sessions" and "Minidump" made at start.
#pragma once

#include "core/text/RcString.h"

// The start step. A CVDATADIR chosen by the operator keeps its access list; the folders are
// made either way. False with `failure` naming what could not be done; nothing stops the
// start-up.
[[nodiscard]] bool secureDataDirectory(RcString& failure);

// Gives one folder the protected access list; false with the system's error.
[[nodiscard]] bool protectFolder(const char* path, unsigned long& error);

// Makes `folder` a directory when it is not one. A plain file of that name is moved aside
// to the name + ".cv" first when `moveAside` (the logs folder's rule). False when there is
// no directory afterwards.
[[nodiscard]] bool ensureFolder(const char* folder, bool moveAside);

// The call that sets a folder's owner and list (SetNamedSecurityInfoA); tests record what
// it is given where the file system keeps no descriptors. Null restores.
using FolderSecuritySetter = unsigned long (*)(const char* path, unsigned long information, void* owner, void* dacl);
void setFolderSecurityForTests(FolderSecuritySetter setter);
