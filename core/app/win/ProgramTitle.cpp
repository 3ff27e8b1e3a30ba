/*
 * Gathers the program file's path, directory, version and digest into one heap record;
 * initProgramTitle fills it once and the accessors read it.
 */
#include "core/app/win/ProgramTitle.h"

#include <windows.h>

#include "core/app/ProductVersion.h"
#include "core/sys/Md5Hex.h"

namespace {

// Set by the start-up, read without a lock; lives as long as the process.
struct ProgramIdentity {
    RcString title;
    RcString version{kDevelVersion};
    RcString directory;
    RcString path;
};

ProgramIdentity& identity() {
    static ProgramIdentity& p = *new ProgramIdentity;
    return p;
}

}  // namespace

void initProgramTitle() {
    ProgramIdentity& p = identity();
    char path[MAX_PATH + 1] = {};
    // GetModuleFileNameA returns the copied length, capped at MAX_PATH when the path is cut, so
    // clamping n and writing the NUL keeps the buffer terminated.
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n > MAX_PATH) n = MAX_PATH;
    path[n] = '\0';
    p.path = path;
    RcString dir(path);
    int slash = dir.findLastOf("\\");
    p.directory = slash > 1 ? dir.substr(1, slash - 1) : RcString();

    p.version = readProductVersion("prod_version.cfg");
    // Holds 32 hex digits plus the NUL; when the file cannot be hashed, the title is made with an
    // empty digest.
    char digest[33];
    if (!fileMd5Hex(path, digest)) digest[0] = '\0';
    p.title = formatProgramTitle(p.version.c_str(), digest);
}

void clearProgramTitle() { identity().title = RcString(); }

const RcString& programTitle() { return identity().title; }
const RcString& programVersion() { return identity().version; }
const RcString& programDirectory() { return identity().directory; }
const RcString& programPath() { return identity().path; }
