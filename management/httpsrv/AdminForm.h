// The built-in administration handler's request texts: the route key that reaches it, the
// action a request path names (password change, log reader) and the form decoding.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern const char* const kAdminRouteKey;   // 36 characters
constexpr size_t kAdminMaxBody = 512;
constexpr size_t kAdminMaxPairs = 9;
constexpr size_t kAdminMaxDecoded = 539;

// The 36 characters after the translated path's last '.' are the route key.
bool isAdminRoute(const std::string& translated);

enum AdminAction { kAdminUnknown, kAdminSetPassword, kAdminReadLog };
// "setpass" 38 characters after the request path's first '.' (the dot, the key and a
// slash); else a path beginning "readlog."; else unknown.
AdminAction adminAction(const std::string& requestPath);
// The form text of a request that is not a POST: what begins 46 characters after the
// first '.' of the request path; empty when the path is shorter.
std::string adminQueryForm(const std::string& requestPath);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Pairs split at '&', name and value at the first '='; '+' is a blank and '%' with two
// hexadecimal digits that byte. At most 9 pairs and 539 bytes of decoded text: what lies
// beyond is not read.
FormPairs decodeForm(const std::string& text);
// The value of the first pair of exactly that name; false when none.
bool formField(const FormPairs& pairs, const char* name, std::string& value);
// The named field as a decimal integer: blanks, an optional sign and digits, nothing after
// them; a value beyond the int range is held at its nearest end. `missing` when the field is
// absent or is not such a number.
int formInteger(const FormPairs& pairs, const char* name, int missing);
