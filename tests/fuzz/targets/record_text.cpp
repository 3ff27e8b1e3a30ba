// The record text (XML_V1): any bytes, read as every record type that a tag names, under
// the services' rules and the tray's; every record read whole writes a text that reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "fuzz/support/RecordTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    for (auto rules : {StringSerializer::ReadRules::kService, StringSerializer::ReadRules::kTray}) {
        StringSerializer reader(text, size, rules);
        fuzz::readRecords(reader, text, size, 4);
    }
    return 0;
}
