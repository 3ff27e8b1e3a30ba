// The two dotted IPv4 syntaxes as their definitions state them, for comparing the reader
// with: Strict takes four parts of one to three digits, each 0..255, and nothing else;
// Padded takes blanks around the whole text and parts of any number of digits up to 255.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

inline bool dottedAddressOf(const std::string& all, bool padded, uint32_t& networkOrder) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    size_t b = 0, e = all.size();
    if (padded) {
        while (b < e && blank(all[b])) ++b;
        while (e > b && blank(all[e - 1])) --e;
    }
    const std::string text = all.substr(b, e - b);
    unsigned char bytes[4];
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        const std::string digits = text.substr(start, at - start);
        if (digits.empty() || (!padded && digits.size() > 3)) return false;
        const size_t first = digits.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        if (significant.size() > 3 || std::stoul(significant) > 255) return false;
        bytes[part] = static_cast<unsigned char>(std::stoul(significant));
    }
    if (at != text.size()) return false;
    std::memcpy(&networkOrder, bytes, 4);
    return true;
}

}  // namespace fuzz
