/*
 * Converts between the connection dialog's box texts and record values. dialogNumber reads a box's
 * leading decimal digits. normaliseProxyAddress tidies the dotted proxy mask so that
 * proxyAddressFromText can parse it strictly. isProxyAddressText is the looser check that the form
 * runs when the address box loses focus. The three constants are the texts that stand for a stored
 * password, a forgotten one and an empty address.
 */
#include "tray/connform/ConnectionFields.h"

#include <cstdio>
#include <string>

#include "core/codec/DottedAddress.h"

const char* const kStoredPasswordPlaceholder = "$458$q.tRoCa$$";
const char* const kForgottenPasswordMarker = "dudovi";
const char* const kEmptyProxyAddress = "   .   .   .   ";

// Only leading digits count, so a blank or sign at the start gives 0: " 12" -> 0, "444x" -> 444.
// value is at most INT32_MAX before each multiply, so the 64-bit arithmetic cannot overflow.
int32_t dialogNumber(const char* text) {
    int64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return INT32_MAX;   // a wider number stops at the largest port-like value
    }
    return static_cast<int32_t>(value);
}

RcString normaliseProxyAddress(const char* text) {
    std::string out, group;
    auto flush = [&] {
        size_t first = group.find_first_not_of('0');
        out += first == std::string::npos ? "0" : group.substr(first);
        group.clear();
    };
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        if (*p == '.') {
            flush();
            out += '.';
        } else {
            group += *p;
        }
    }
    flush();
    return RcString(out.c_str());
}

uint32_t proxyAddressFromText(const char* text) {
    RcString normal = normaliseProxyAddress(text);
    uint32_t address = 0;
    if (!parseDottedAddress(normal.c_str(), static_cast<size_t>(normal.length()), &address,
                            DottedSyntax::Strict))
        return 0xffffffffu;
    return address;
}

bool isProxyAddressText(const char* text) {
    int a = -1, b = -1, c = -1, d = -1;
    if (std::sscanf(text, "%d .%d .%d .%d", &a, &b, &c, &d) != 4) return false;
    for (int v : {a, b, c, d})
        if (v < 0 || v > 255) return false;
    return true;
}
