// The divert filter language: the input's text (up to its first NUL) compiled at both
// layers, and what follows the NUL as a captured packet. A compiled filter is an object
// the driver takes, compiles the same again, and runs on the packet to the same answer as
// the filters built around it say it must ("not (f)" the opposite, "(f) and (f)",
// "(f) or false" and "true ? (f) : false" the same). The input's bytes as an object are
// checked as the driver checks one, and run when taken.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/divert/DivertFilter.h"
#include "capture/divert/DivertFilterRun.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

bool runs(const std::vector<uint8_t>& object, const std::vector<uint8_t>& packet, const DivertAddress& address) {
    return divertFilterMatches(object.data(), object.size(), packet.data(), packet.size(), address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    fuzz::Choices choose(data, size);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    // The packet in a block of exactly its size.
    const std::vector<uint8_t> packet(nul == std::string::npos ? data + size : data + nul + 1, data + size);
    DivertAddress address;
    address.interfaceIndex = uint32_t(choose.below(9));
    address.subInterfaceIndex = uint32_t(choose.below(3));
    address.direction = uint8_t(choose.below(2));

    for (int layer : {0, 1}) {
        std::vector<uint8_t> object{0xAB};
        std::string why;
        const bool ok = compileDivertFilter(text.c_str(), layer, object, &why);
        if (!ok) {
            FUZZ_CHECK(object == std::vector<uint8_t>{0xAB});
            FUZZ_CHECK(!why.empty());
            continue;
        }
        FUZZ_CHECK(divertFilterObjectValid(object.data(), object.size()));
        // At most one instruction per test, three nodes each.
        FUZZ_CHECK(object.size() / divert::kInstructionBytes <= divert::kMaxFilterNodes / 3);
        std::vector<uint8_t> again;
        FUZZ_CHECK(compileDivertFilter(text.c_str(), layer, again) && again == object);

        const bool match = runs(object, packet, address);
        const struct {
            std::string text;
            bool same;
        } around[] = {
            {"not (" + text + ")", false},
            {"(" + text + ") and (" + text + ")", true},
            {"(" + text + ") or false", true},
            {"true ? (" + text + ") : false", true},
        };
        for (const auto& a : around) {
            std::vector<uint8_t> other;
            // Over a limit the filter built around it is refused, never cut.
            if (!compileDivertFilter(a.text.c_str(), layer, other)) continue;
            FUZZ_CHECK(runs(other, packet, address) == (a.same ? match : !match));
        }
    }

    // The input as the object handed to the driver.
    if (divertFilterObjectValid(data, size)) {
        FUZZ_CHECK(size % divert::kInstructionBytes == 0);
        (void)divertFilterMatches(data, size, packet.data(), packet.size(), address);
    } else {
        FUZZ_CHECK(!divertFilterMatches(data, size, packet.data(), packet.size(), address));
    }
    return 0;
}
