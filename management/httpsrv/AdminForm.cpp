/*
 * Parses the administration handler's request paths and URL-encoded form text. Path positions are
 * fixed offsets from the first dot: the route key, a separator, the action word and the query form
 * follow at known distances. decodeForm caps both the pair count and the total decoded bytes;
 * formField and formInteger then read values from the pairs it returns.
 */
#include "management/httpsrv/AdminForm.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/text/HexDigit.h"

const char* const kAdminRouteKey = "7d2e4b91-c35a-4f08-9b6e-1a84f2c07d3e";

bool isAdminRoute(const std::string& translated) {
    const size_t dot = translated.rfind('.');
    if (dot == std::string::npos) return false;
    // Only the 36 characters after the last dot are compared, so text beyond them does not stop a
    // match, and a shorter tail never matches.
    return translated.compare(dot + 1, 36, kAdminRouteKey) == 0;
}

AdminAction adminAction(const std::string& requestPath) {
    const size_t dot = requestPath.find('.');
    if (dot != std::string::npos && requestPath.size() >= dot + 38 + 7 &&
        requestPath.compare(dot + 38, 7, "setpass") == 0)
        return kAdminSetPassword;
    if (requestPath.compare(0, 8, "readlog.") == 0) return kAdminReadLog;
    return kAdminUnknown;
}

std::string adminQueryForm(const std::string& requestPath) {
    const size_t dot = requestPath.find('.');
    // 46 is the 38 before "setpass", its seven letters and one more character; a path ending
    // exactly there gives an empty form.
    if (dot == std::string::npos || requestPath.size() < dot + 46) return std::string();
    return requestPath.substr(dot + 46);
}

namespace {

// Decodes text[from, to) onto `out` while the total stays within the limit.
void decodeInto(const std::string& text, size_t from, size_t to, std::string& out, size_t& total) {
    for (size_t i = from; i < to && total < kAdminMaxDecoded; ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < to) {
            const int hi = hexDigitValue(text[i + 1]);
            const int lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        out += c;
        // The total is shared by every name and value of one decodeForm call, so reaching the cap
        // can end decoding in the middle of a field.
        ++total;
    }
}

}  // namespace

FormPairs decodeForm(const std::string& text) {
    FormPairs pairs;
    size_t total = 0;
    size_t at = 0;
    while (at <= text.size() && pairs.size() < kAdminMaxPairs && total < kAdminMaxDecoded) {
        size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        // Empty segments are skipped: "a=1&&b=%41+c" gives (a, 1) and (b, A c).
        if (end > at) {
            size_t equals = text.find('=', at);
            // An '=' past this segment's '&' belongs to a later pair, so this pair gets only a
            // name and an empty value.
            if (equals == std::string::npos || equals > end) equals = end;
            std::pair<std::string, std::string> pair;
            decodeInto(text, at, equals, pair.first, total);
            if (equals < end) decodeInto(text, equals + 1, end, pair.second, total);
            pairs.push_back(std::move(pair));
        }
        at = end + 1;
    }
    return pairs;
}

bool formField(const FormPairs& pairs, const char* name, std::string& value) {
    for (const auto& pair : pairs)
        if (pair.first == name) {
            value = pair.second;
            return true;
        }
    return false;
}

int formInteger(const FormPairs& pairs, const char* name, int missing) {
    std::string text;
    if (!formField(pairs, name, text)) return missing;
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return missing;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    if (i == text.size()) return missing;
    // Accumulated towards the sign's end of the range, where it stops.
    const long long bound = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return missing;
        // Once value reaches the bound, further digits are still checked but no longer added, so
        // the product never overflows long long.
        if (value < bound) value = std::min(bound, value * 10 + (c - '0'));
    }
    return static_cast<int>(negative ? -value : value);
}
