// Text the programs read from other programs and from system records: an old system's
// "route print" output looked up for addresses drawn from the input (lines it cannot read
// change nothing, wherever they stand), the drvrig tool's answer (the message written
// again as an answer reads back the same), the GUID part of an adapter name and the text
// of a fixed array of a system record. Every text lies in a block of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/net/BoundedText.h"
#include "core/net/RouteTables.h"
#include "core/sys/DriverTool.h"
#include "fuzz/support/FuzzCheck.h"
#include "vpn/nethelper/InterfaceText.h"

namespace {

struct Lookup {
    bool found;
    uint32_t local;
    uint32_t mask;
};

Lookup lookup(const std::string& text, uint32_t destination) {
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    Lookup r{false, 0xDEAD, 0xBEEF};
    r.found = routePrintLookup(exact.get(), text.size(), destination, &r.local, &r.mask);
    if (!r.found) FUZZ_CHECK(r.local == 0xDEAD && r.mask == 0xBEEF);
    return r;
}

void checkRoutePrint(const std::string& text, fuzz::Choices& choose) {
    uint32_t destinations[3] = {0, uint32_t(choose.next()), 0x0100007F};
    if (text.size() >= 4) std::memcpy(&destinations[0], text.data(), 4);
    for (uint32_t destination : destinations) {
        const Lookup r = lookup(text, destination);
        if (r.found) FUZZ_CHECK(r.local != 0);
        // Lines that are no route, before the text and after it, change nothing.
        const std::string before = "Interface List\r\n 0x1 ........ MS TCP Loopback interface\r\n";
        const std::string after = "\r\nDefault Gateway:  10.0.0.1\r\n0.0.0.0 0.0.0.0 10.0.0.1 0.0.0.0\r\n";
        for (const std::string& other : {before + text, text + after}) {
            const Lookup o = lookup(other, destination);
            FUZZ_CHECK(o.found == r.found);
            if (r.found) FUZZ_CHECK(o.local == r.local && o.mask == r.mask);
        }
    }
}

void checkDriverTool(const std::string& text) {
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    std::string message = "stale";
    const bool ok = readDriverToolOutput(exact.get(), text.size(), message);
    FUZZ_CHECK(ok == (text.compare(0, 3, "OK:") == 0));
    FUZZ_CHECK(message.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(text.find(message) != std::string::npos);
    if (!message.empty()) FUZZ_CHECK(message[0] != ' ' && message[0] != ':');
    // The message in the tool's own answers.
    for (const char* word : {"OK: ", "ERROR: ", "FAIL "}) {
        const std::string answer = word + message + "\r\n";
        std::string back;
        FUZZ_CHECK(readDriverToolOutput(answer.data(), answer.size(), back) == (word[0] == 'O'));
        FUZZ_CHECK(back == message);
    }
}

void checkRecordTexts(const std::string& text, fuzz::Choices& choose) {
    const std::string guid = adapterGuid(text);
    if (text.find('{') == std::string::npos) {
        FUZZ_CHECK(guid.empty());
    } else {
        FUZZ_CHECK(!guid.empty() && guid[0] == '{');
        FUZZ_CHECK(text.size() >= guid.size() && text.compare(text.size() - guid.size(), guid.size(), guid) == 0);
    }
    const size_t capacity = text.size();
    std::unique_ptr<char[]> array(new char[capacity ? capacity : 1]);
    std::memcpy(array.get(), text.data(), capacity);
    const size_t declared = choose.below(2) ? capacity : choose.below(capacity * 2 + 2);
    const std::string bounded = boundedText(array.get(), declared, capacity);
    const size_t limit = declared < capacity ? declared : capacity;
    FUZZ_CHECK(bounded.size() <= limit);
    FUZZ_CHECK(bounded == text.substr(0, bounded.size()));
    FUZZ_CHECK(bounded.find('\0') == std::string::npos);
    FUZZ_CHECK(bounded.size() == limit || text[bounded.size()] == '\0');
    long type = 0;
    if (text.size() >= sizeof type) std::memcpy(&type, text.data(), sizeof type);
    FUZZ_CHECK(!interfaceTypeText(type).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::bytesOf(data, size);
    fuzz::Choices choose(data, size);
    checkRoutePrint(text, choose);
    checkDriverTool(text);
    checkRecordTexts(text, choose);
    return 0;
}
