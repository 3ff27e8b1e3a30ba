// HTTP dates: any text read as a date; a date read writes, in each of the three forms, a
// text that reads back as the same time; times drawn from the input write and read back,
// in GMT and with a zone, into buffers of every size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/codec/HttpDate.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kLastTime = 2145916799;   // 2037-12-31 23:59:59

std::string gmtText(int64_t t) {
    char out[64];
    FUZZ_CHECK(formatHttpDate(out, sizeof out, t, true) > 0);
    return out;
}

// The two older forms of the same time.
void checkOlderForms(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm u{};
    FUZZ_CHECK(gmtime_r(&tt, &u) != nullptr);
    char rfc850[64], asctime[64];
    std::snprintf(rfc850, sizeof rfc850, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kDays[u.tm_wday], u.tm_mday,
                  kMonths[u.tm_mon], u.tm_year % 100, u.tm_hour, u.tm_min, u.tm_sec);
    std::snprintf(asctime, sizeof asctime, "%.3s %s %2d %02d:%02d:%02d %d", kDays[u.tm_wday], kMonths[u.tm_mon],
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, u.tm_year + 1900);
    if (u.tm_year + 1900 >= 2000) FUZZ_CHECK(parseHttpDate(rfc850) == t);   // two-digit years are 20xx
    FUZZ_CHECK(parseHttpDate(asctime) == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    const int64_t t = parseHttpDate(input.c_str());
    FUZZ_CHECK(t >= -1 && t <= kLastTime);
    if (t >= 1) {
        FUZZ_CHECK(parseHttpDate(gmtText(t).c_str()) == t);
        checkOlderForms(t);
    }

    fuzz::Choices choose(data, size);
    const int64_t when = int64_t(choose.between(1, size_t(kLastTime)));
    FUZZ_CHECK(parseHttpDate(gmtText(when).c_str()) == when);
    // With a zone: the text holds local time, which reads back as that time taken for GMT.
    const int bias = int(choose.below(2 * 1440 + 1)) - 1440;
    char zoned[64];
    FUZZ_CHECK(formatHttpDateWithBias(zoned, sizeof zoned, when, bias) > 0);
    const int64_t local = when - int64_t(bias) * 60;
    if (local >= 0 && local <= kLastTime) FUZZ_CHECK(parseHttpDate(zoned) == local);
    // A buffer too small for the text holds an empty text.
    const size_t room = choose.between(1, 40);
    std::unique_ptr<char[]> small(new char[room]);
    const int n = formatHttpDate(small.get(), room, when, true);
    FUZZ_CHECK(n == -1 ? small[0] == 0 : (size_t(n) < room && std::strlen(small.get()) == size_t(n)));
    return 0;
}
