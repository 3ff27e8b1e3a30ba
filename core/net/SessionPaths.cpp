/*
 * Builds the path of a session's accounting file, refusing user names that could reach outside the
 * sessions directory.
 */
#include "core/net/SessionPaths.h"

#include <cstring>

#include "core/codec/DottedAddress.h"

bool sessionUserFitsPath(const char* user) {
    // A null user counts as fitting and gives an empty name part in the path.
    if (!user) return true;
    return !std::strstr(user, "..") && !std::strchr(user, '/') && !std::strchr(user, '\\');
}

RcString sessionAccountingPath(const char* dataDir, const char* user, uint32_t address) {
    RcString path;
    if (!dataDir || !*dataDir || !sessionUserFitsPath(user)) return path;
    // 16 bytes hold the longest dotted address, 15 characters plus the terminator.
    char ip[16];
    formatDottedAddress(address, ip);
    path.format("%s/sessions/%s-%s", dataDir, user ? user : "", ip);
    return path;
}
