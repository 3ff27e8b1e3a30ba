// The record text (XML_V1): any bytes, read as every record type that a tag names, under
// the services' rules and the tray's; every record read whole writes a text that reads
// back the same, and what the tray's stricter rules read the services' read alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    StringSerializer service(text, size, StringSerializer::ReadRules::kService);
    const std::vector<std::string> lenient = fuzz::readRecords(service, text, size, 4);
    StringSerializer tray(text, size, StringSerializer::ReadRules::kTray);
    const std::vector<std::string> strict = fuzz::readRecords(tray, text, size, 4);
    // The tray's rules only take away: what they accept the service's accept the same way.
    FUZZ_CHECK(strict.size() <= lenient.size());
    for (size_t i = 0; i < strict.size(); ++i) FUZZ_CHECK(strict[i] == lenient[i]);
    return 0;
}
