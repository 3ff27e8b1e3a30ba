/*
 * Text helpers for the user base. normaliseLogin folds a login byte by byte to its stored form and
 * trims it, lowerAsciiLogin folds only ASCII letters for look-ups, authMethodNumbers splits
 * USER_AUTH_TYPE into numbers, and compactUserIp strips blanks from USER_IP.
 */
#include "management/userbase/LoginText.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text/AsciiCase.h"

namespace {
unsigned char foldLoginByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    // Accented capitals and small letters both fold to the plain small letter; ASCII small letters
    // pass through unchanged.
    if ((c >= 0xC0 && c <= 0xC5) || (c >= 0xE0 && c <= 0xE5)) return 'a';
    if (c == 0xC7 || c == 0xE7) return 'c';
    if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEA)) return 'e';  // 0xEB stays
    if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) return 'i';
    if (c == 0xD1 || c == 0xF1) return 'n';
    if ((c >= 0xD2 && c <= 0xD6) || (c >= 0xF2 && c <= 0xF6)) return 'o';
    if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) return 'u';
    if (c == 0xDD || c == 0xFD) return 'y';
    if (c == 0xA0) return ' ';
    // 0 tells the caller to stop, so nothing after 0xFF is kept.
    if (c == 0xFF) return 0;
    return c;
}
}  // namespace

RcString normaliseLogin(const RcString& login) {
    std::string out;
    for (const char* p = login.c_str(); *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // For example, "  JOSÉ\t" becomes "jose": the tab turns into a blank and the outer blanks
        // are trimmed.
        if (c >= 1 && c <= 32) {
            out += ' ';
            continue;
        }
        unsigned char f = foldLoginByte(c);
        if (f == 0) break;
        out += static_cast<char>(f);
    }
    size_t b = out.find_first_not_of(' ');
    // A login made only of blanks or control bytes normalises to empty.
    if (b == std::string::npos) return RcString();
    size_t e = out.find_last_not_of(' ');
    return RcString(out.substr(b, e - b + 1).c_str());
}

RcString lowerAsciiLogin(const char* login) {
    std::string out(login ? login : "");
    for (char& c : out) c = asciiLower(c);
    return RcString(out.c_str());
}

std::vector<int> authMethodNumbers(const char* text) {
    std::vector<int> numbers;
    const char* p = text ? text : "";
    while (*p) {
        const char* end = std::strchr(p, '|');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len > 0) {
            std::string piece(p, len);
            // A piece that is not a number yields 0, so "3||x" gives 3 and 0.
            numbers.push_back(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
        }
        if (!end) break;
        p = end + 1;
    }
    return numbers;
}

RcString compactUserIp(const RcString& userIp) {
    std::string out;
    // Blanks do not count toward the 24 characters.
    for (const char* p = userIp.c_str(); *p && out.size() < 24; ++p)
        if (*p != ' ') out += *p;
    return RcString(out.c_str());
}
