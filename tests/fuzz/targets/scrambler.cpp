// The password scrambler's reader: any stored text, in either form. A text that reads
// scrambles again (any salt) into a text that reads back the same; the input taken as a
// clear text scrambles and reads back up to its first NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/registry/Scrambler.h"
#include "fuzz/support/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    // (A length of 0 would make the string measure itself.)
    const RcString stored = size ? RcString(reinterpret_cast<const char*>(data), int(size)) : RcString();
    RcString clear("stale");
    const bool ok = tryUnscrambleText(stored, clear);
    if (!ok) {
        FUZZ_CHECK(clear.isEmpty());
    } else {
        FUZZ_CHECK(fuzz::bytesOf(clear).find('\0') == std::string::npos);
        const RcString again = scrambleTextWithSalt(clear, uint32_t(choose.next()));
        RcString back;
        FUZZ_CHECK(tryUnscrambleText(again, back));
        FUZZ_CHECK(fuzz::bytesOf(back) == fuzz::bytesOf(clear));
    }
    FUZZ_CHECK(fuzz::bytesOf(unscrambleText(stored)) == fuzz::bytesOf(ok ? clear : RcString()));

    if (size > 0 && size * 2 + 17 <= size_t(kMaxScrambledLength)) {
        const RcString written = scrambleTextWithSalt(stored, uint32_t(choose.next()));
        RcString back;
        FUZZ_CHECK(tryUnscrambleText(written, back));
        const std::string upToNul(reinterpret_cast<const char*>(data), size);
        FUZZ_CHECK(fuzz::bytesOf(back) == upToNul.substr(0, upToNul.find('\0')));
    }
    return 0;
}
