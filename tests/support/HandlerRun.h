// Runs a command handler (handler(serializer, error text) -> bool) over a request body and
// collects what it answered: the result, the error text and the reply record's text.
#pragma once

#include <string>

#include "core/records/StringSerializer.h"
#include "core/text/RcString.h"

namespace testsupport {

struct HandlerOutcome {
    bool result = false;
    std::string text;
    std::string reply;
};

template <class Handler>
HandlerOutcome runHandler(const std::string& body, Handler&& handler) {
    StringSerializer serializer{RcString(body.c_str())};
    RcString text;
    HandlerOutcome o;
    o.result = handler(static_cast<ParamSerializer*>(&serializer), text);
    o.text = text.c_str();
    o.reply = serializer.output().c_str();
    return o;
}

// The text form of a record (with its tag).
inline std::string recordText(ParamLoader& record) { return StringSerializer::toText(record).c_str(); }

}  // namespace testsupport
