// Address patterns of the access lists: the first four bytes are an address, the rest a
// pattern (one address, a range "a-b", a network "a/m"; after the leading address any
// other character or none means the address alone). The match is compared with the
// pattern's meaning; every address matches its own dotted text, as a range of one and as
// a network of mask 255.255.255.255.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/codec/DottedAddress.h"
#include "core/net/IpPattern.h"
#include "fuzz/support/DottedText.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

bool strictAddress(const std::string& text, uint32_t& networkOrder) {
    return fuzz::dottedAddressOf(text, false, networkOrder);
}

uint32_t hostOrder(uint32_t networkOrder) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool expectedMatch(uint32_t address, const std::string& pattern) {
    if (pattern.empty() || pattern.size() >= 256) return false;
    const size_t cut = pattern.find_first_not_of("0123456789.");
    uint32_t first = 0;
    if (!strictAddress(pattern.substr(0, cut), first)) return false;
    if (cut == std::string::npos) return address == first;
    const std::string rest = pattern.substr(cut + 1);
    uint32_t second = 0;
    if (pattern[cut] == '-') {
        if (!strictAddress(rest, second)) return false;
        return hostOrder(address) >= hostOrder(first) && hostOrder(address) <= hostOrder(second);
    }
    if (pattern[cut] == '/') {
        if (!strictAddress(rest, second)) return false;
        return (address & second) == (first & second);
    }
    return address == first;   // any other character ends the address
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t address = 0;
    if (size >= 4) std::memcpy(&address, data, 4);
    const std::string pattern = size >= 4 ? fuzz::bytesOf(data + 4, size - 4) : std::string();
    const std::string asText(pattern.c_str());   // the pattern ends at a NUL
    FUZZ_CHECK(ipMatches(address, pattern.c_str()) == expectedMatch(address, asText));

    char dotted[16];
    formatDottedAddress(address, dotted);
    const std::string own(dotted);
    FUZZ_CHECK(ipMatches(address, own.c_str()));
    FUZZ_CHECK(ipMatches(address, (own + "-" + own).c_str()));
    FUZZ_CHECK(ipMatches(address, (own + "/255.255.255.255").c_str()));
    FUZZ_CHECK(ipMatches(address, (own + "/0.0.0.0").c_str()));
    return 0;
}
