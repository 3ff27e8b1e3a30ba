// The child-process track file read back at start-up: each line of the input through the
// table, whose modules hold no line end. A START line the writer writes for a module named
// by the input reads back into that module, and its STOP line removes it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "core/proctrack/TrackFile.h"
#include "fuzz/support/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    TrackTable table;
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        table.addLine(input.substr(at, end - at));
        at = end + 1;
    }
    for (const auto& entry : table.entries()) {
        FUZZ_CHECK(entry.second.find_first_of("\r\n") == std::string::npos);
    }

    // The writer's lines: a module named by the input, started and stopped.
    fuzz::Choices choose(data, size);
    const unsigned long pid = static_cast<unsigned long>(choose.below(100000));
    std::string module = input.substr(0, input.find_first_of("\r\n"));
    TrackTable written;
    written.addLine(trackLine(std::time_t(1765540000), trackStartMessage(pid, module)));
    const std::string id = std::to_string(pid);
    FUZZ_CHECK(written.entries().count(id) == 1);
    FUZZ_CHECK(written.entries().at(id) == module.substr(0, kTrackModuleMax));
    written.addLine(trackLine(std::time_t(1765540000), trackStopMessage(pid)));
    FUZZ_CHECK(written.entries().count(id) == 0);
    return 0;
}
