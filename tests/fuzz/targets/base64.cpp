// Base64: any text decoded into output buffers of every size around the result (nothing
// written past one, a result that does not fit is 0); what decodes encodes into a text that
// decodes to the same bytes; the input's bytes encode and decode back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/codec/Base64.h"
#include "core/text/RcString.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

// Decodes into a heap block of exactly `room` bytes (none for 0).
std::string decodeInto(const char* text, size_t room, bool terminate, size_t& result) {
    std::unique_ptr<unsigned char[]> out(room ? new unsigned char[room] : nullptr);
    unsigned char none = 0;
    result = base64Decode(text, room ? out.get() : &none, room, terminate);
    return result ? std::string(reinterpret_cast<char*>(out.get()), result) : std::string();
}

std::string encoded(const std::string& bytes) {
    RcString e = base64Encode(bytes.data(), bytes.size());
    return std::string(e.c_str(), size_t(e.length()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    const char* text = input.c_str();

    size_t n = 0;
    const std::string decoded = decodeInto(text, size + 8, false, n);
    FUZZ_CHECK(n <= (size / 4 + 1) * 3);
    if (n > 0) {
        size_t m = 0;
        FUZZ_CHECK(decodeInto(text, n, false, m) == decoded && m == n);
        FUZZ_CHECK(decodeInto(text, n + 1, true, m) == decoded && m == n);
        decodeInto(text, n, true, m);
        FUZZ_CHECK(m == 0);   // no room for the NUL
        decodeInto(text, n - 1, false, m);
        FUZZ_CHECK(m == 0);
        const std::string again = encoded(decoded);
        FUZZ_CHECK(decodeInto(again.c_str(), n, false, m) == decoded && m == n);
    }

    // The input's bytes, encoded into a buffer of exactly the size asked for.
    const size_t need = base64EncodedSize(size);
    std::unique_ptr<char[]> out(new char[need]);
    const size_t written = base64Encode(data, size, out.get(), need);
    FUZZ_CHECK(written + 1 == need);
    FUZZ_CHECK(out[written] == 0 && written >= 2 && out[written - 2] == '\r' && out[written - 1] == '\n');
    size_t back = 0;
    FUZZ_CHECK(decodeInto(out.get(), size + 1, true, back) == input);
    FUZZ_CHECK(back == size);
    FUZZ_CHECK(base64Encode(data, size, out.get(), need - 1) == 0 && out[0] == 0);
    return 0;
}
