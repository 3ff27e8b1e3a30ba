// SNMP object identifiers: the dotted text read as pieces, compared with the rules of the
// reader; an identifier read writes (pieces joined by dots) a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "management/snmp/SnmpOid.h"

namespace {

bool expectedOid(const std::string& text, std::vector<uint32_t>& pieces) {
    pieces.clear();
    size_t at = 0;
    for (;;) {
        const size_t dot = text.find('.', at);
        const std::string piece = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (piece.size() > size_t(kMaxOidPieceDigits)) return false;
        uint64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + uint64_t(c - '0');
        }
        if (value > 0xFFFFFFFFull) return false;
        pieces.push_back(uint32_t(value));
        if (pieces.size() > size_t(kMaxOidPieces)) return false;
        if (dot == std::string::npos) return true;
        if (value == 0) return false;   // a 0 before the last piece
        at = dot + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    const std::string text(input.c_str());   // the identifier ends at a NUL
    std::vector<uint32_t> pieces{7};
    const bool ok = parseOid(input.c_str(), pieces);
    std::vector<uint32_t> want;
    FUZZ_CHECK(ok == expectedOid(text, want));
    if (!ok) {
        FUZZ_CHECK(pieces.empty());
        return 0;
    }
    FUZZ_CHECK(pieces == want);
    std::string written;
    for (size_t i = 0; i < pieces.size(); ++i) written += (i ? "." : "") + std::to_string(pieces[i]);
    std::vector<uint32_t> back;
    FUZZ_CHECK(parseOid(written.c_str(), back));
    FUZZ_CHECK(back == pieces);
    return 0;
}
