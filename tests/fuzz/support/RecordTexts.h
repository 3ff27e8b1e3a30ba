// Record texts as the services, the tray and the tunnel read them: each record is read
// into the type its opening tag names (every record type of the portable library, and the
// record tests' types for the shapes no product record has), and a record read whole
// writes a text that reads back into the same text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/records/ParamLoader.h"
#include "core/records/StringSerializer.h"

namespace fuzz {

// A new record of the type whose tag opens the text at `data` (blanks skipped), or null.
std::unique_ptr<ParamLoader> recordForTag(const char* data, size_t size);

// Reads up to `most` records in sequence from `serializer`'s input, each by its tag, and
// checks every one read whole. Returns the texts of those read whole.
std::vector<std::string> readRecords(StringSerializer& serializer, const char* data, size_t size, int most);

// The text of a record (NUL bytes included).
std::string textOf(ParamLoader& record);

// A record read whole: its text reads back, under the same rules, into the same text.
void checkRereads(ParamLoader& record, StringSerializer::ReadRules rules);

}  // namespace fuzz
