// Text helpers shared by the test programs of both builds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// n letters cycling from `base` ("abc...zab..." by default): data whose every offset shows.
inline std::string pattern(int n, char base = 'a') {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(base + i % 26);
    return s;
}

// How many times `part` occurs in `text` (overlapping occurrences count).
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Splits on CR LF; a trailing piece without CR LF is returned as its own element.
inline std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace testsupport
