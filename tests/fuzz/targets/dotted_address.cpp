// Dotted IPv4 text under both syntaxes, compared with their definitions; an address read
// writes a text that reads back, strictly, as the same address.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/codec/DottedAddress.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool expectedParse(const std::string& all, bool padded, uint32_t& networkOrder) {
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
        const size_t significant = digits.find_first_not_of('0');
        if (significant != std::string::npos &&
            (digits.size() - significant > 3 || std::stoul(digits.substr(significant)) > 255))
            return false;
        bytes[part] = significant == std::string::npos ? 0 : static_cast<unsigned char>(std::stoul(digits.substr(significant)));
    }
    if (at != text.size()) return false;
    std::memcpy(&networkOrder, bytes, 4);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string input = fuzz::bytesOf(data, size);
    for (DottedSyntax syntax : {DottedSyntax::Strict, DottedSyntax::Padded}) {
        const uint32_t untouched = 0xA5A5A5A5u;
        uint32_t got = untouched, want = 0;
        const bool ok = parseDottedAddress(text, size, &got, syntax);
        FUZZ_CHECK(ok == expectedParse(input, syntax == DottedSyntax::Padded, want));
        if (!ok) {
            FUZZ_CHECK(got == untouched);
            continue;
        }
        FUZZ_CHECK(got == want);
        char written[16];
        formatDottedAddress(got, written);
        uint32_t back = 0;
        FUZZ_CHECK(parseDottedAddress(written, std::strlen(written), &back, DottedSyntax::Strict));
        FUZZ_CHECK(back == got);
    }
    return 0;
}
