// Texts of the user base: login normalisation and the numbers of USER_AUTH_TYPE.
#pragma once

#include <vector>

#include "core/text/RcString.h"

// A login as stored: characters 1..32 become blanks, letters fold to lower case without
// accents (cp1252), 0xA0 becomes a blank, 0xFF ends the login; then blanks are trimmed.
RcString normaliseLogin(const RcString& login);
// ASCII letters A-Z to lower case, nothing else.
RcString lowerAsciiLogin(const char* login);
// The decimal numbers of a "|1|2|" text in order (empty pieces skipped).
std::vector<int> authMethodNumbers(const char* text);
// USER_IP with blanks removed and cut to 24 characters.
RcString compactUserIp(const RcString& userIp);
