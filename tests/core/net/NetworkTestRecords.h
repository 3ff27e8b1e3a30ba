// Records of the network configuration tests, in both builds.
#pragma once

#include <cstdint>
#include <string>

#include "core/net/NetworkRecords.h"
#include "core/records/StringSerializer.h"

namespace nettest {

inline NetworkAddress network(const char* name, int type, uint32_t address, uint32_t mask, int control = 1) {
    NetworkAddress a;
    a.name = name;
    a.type = type;
    a.address = address;
    a.mask = mask;
    a.control = control;
    return a;
}

// The outcome of one command handler call: result, error text, reply text.
struct Outcome {
    bool result = false;
    std::string text;
    std::string reply;
};

// Calls a handler (command word, serializer, error text) with the request text.
template <typename Handler>
Outcome runWith(Handler handler, const char* word, const std::string& request) {
    StringSerializer serializer{RcString(request.c_str())};
    RcString text("unchanged");
    Outcome out;
    out.result = handler(word, &serializer, text);
    out.text = text.c_str();
    out.reply = serializer.output().c_str();
    return out;
}

}  // namespace nettest
