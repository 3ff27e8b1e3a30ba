// Dotted IPv4 text under both syntaxes, compared with their definitions; an address read
// writes a text that reads back, strictly, as the same address.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/codec/DottedAddress.h"
#include "fuzz/support/DottedText.h"
#include "fuzz/support/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string input = fuzz::bytesOf(data, size);
    for (DottedSyntax syntax : {DottedSyntax::Strict, DottedSyntax::Padded}) {
        const uint32_t untouched = 0xA5A5A5A5u;
        uint32_t got = untouched, want = 0;
        const bool ok = parseDottedAddress(text, size, &got, syntax);
        FUZZ_CHECK(ok == fuzz::dottedAddressOf(input, syntax == DottedSyntax::Padded, want));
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
