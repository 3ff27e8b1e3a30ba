// The data directory as the service needs it before its first use: the default directory
// and the company folder above it made the service's own (a folder a local user planted
// there before the first start, as a junction or as a folder of their own, is moved aside
// and made anew), a protected access list (SYSTEM and Administrators full control, Users
// read, owner Administrators, nothing inherited from above) on both, so that no other user
// can plant files, links or track lines where the service moves and writes as SYSTEM; and
// its folders "logs", "sessions" and "Minidump" made at start.
#pragma once

#include "core/text/RcString.h"

// The first start step, required: nothing is written below the data directory when it
// fails. The default data directory and its company folder are each looked at through one
// handle opened without following reparse points, the company folder first. A folder that
// is a reparse point (a junction or a symbolic link), that is not a directory, that cannot
// be looked at, or whose owner is not SYSTEM, Administrators or the account the process
// runs as, is moved aside (renamed to its name + ".cv" and eight hexadecimal digits) with a
// notice in `text`; a missing or moved folder is made anew with the protected list in the
// call that creates it. False with `text` naming what could not be done when a folder
// could not be moved aside or made anew. A CVDATADIR chosen by the operator is left as it is.
[[nodiscard]] bool claimDataDirectory(RcString& text);
// The same for a given company folder and the directory inside it.
[[nodiscard]] bool claimDataFolders(const char* company, const char* dir, RcString& text);

// Creates one folder with the protected list and owner in the creating call; a process
// that may not name Administrators as owner gets the folder as its own, under the same
// list. 0 or the system's error.
[[nodiscard]] unsigned long createProtectedFolder(const char* path);

// What finding the default data directory makes when it is missing: the company folder,
// then the directory inside it, each with the protected list in the creating call; the
// directory only when the company folder is a folder and no reparse point, seen through a
// handle that does not follow one. Failures are left to claimDataDirectory, which looks
// again and moves a planted folder aside.
void createDefaultDataFolders(const char* company, const char* dir);

// The start step after it. A CVDATADIR chosen by the operator keeps its access list; the
// folders are made either way. The list is set through a handle opened without following
// reparse points. False with `failure` naming what could not be done; nothing stops the
// start-up.
[[nodiscard]] bool secureDataDirectory(RcString& failure);

// Gives one folder the protected access list through a handle that does not follow a
// reparse point (a folder that is one is refused with ERROR_CANT_ACCESS_FILE); false
// with the system's error.
[[nodiscard]] bool protectFolder(const char* path, unsigned long& error);

// Makes `folder` a directory when it is not one. A plain file of that name is moved aside
// to the name + ".cv" first when `moveAside` (the logs folder's rule). False when there is
// no directory afterwards.
[[nodiscard]] bool ensureFolder(const char* folder, bool moveAside);

// The call that sets a folder's owner and list through the open handle (SetSecurityInfo);
// tests record what it is given, since under Wine an owner set does not stick. Null restores.
using FolderSecuritySetter = unsigned long (*)(void* handle, const char* path, unsigned long information, void* owner,
                                               void* dacl);
void setFolderSecurityForTests(FolderSecuritySetter setter);

// The owner query through the open handle: `trusted` when the owner is SYSTEM,
// Administrators or the process's own account; the system's error when it cannot be read.
// Under Wine every folder shows one user as its owner: tests give the owner here. Null
// restores.
using FolderOwnerQuery = unsigned long (*)(void* handle, const char* path, bool& trusted);
void setFolderOwnerQueryForTests(FolderOwnerQuery query);

// The call that creates a folder with the protected descriptor (CreateDirectoryA with its
// security attributes); tests record the descriptor. Returns 0 or the system's error.
// Null restores.
using FolderCreator = unsigned long (*)(const char* path, void* securityDescriptor);
void setFolderCreatorForTests(FolderCreator creator);
