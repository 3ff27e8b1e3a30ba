#include "core/sys/ProcessStartTime.h"

#include <ctime>

namespace {

uint32_t startTimeValue() {
    static const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    return t;
}
// Taken during static initialisation so that it is the time the process started.
const uint32_t gStartTimeAtLoad = startTimeValue();

}  // namespace

uint32_t processStartTime() { return startTimeValue(); }
