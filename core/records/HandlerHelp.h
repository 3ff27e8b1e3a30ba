// Small pieces every command handler uses: a handler answers true, or false with the text
// that becomes the client's "-ERR" line; its argument record comes from the serializer the
// request was read into (which may be absent when the request had no body).
#pragma once

#include "core/records/ParamSerializer.h"
#include "core/text/RcString.h"

class ParamLoader;

// Sets the handler's error text and answers false, so a refusal is one statement.
inline bool failWith(RcString& errorText, const char* text) {
    errorText = text;
    return false;
}

// Loads the request's argument record; when there is none or it does not read, the
// handler fails with `text`.
[[nodiscard]] inline bool loadArgument(ParamSerializer* serializer, ParamLoader& record,
                                       RcString& errorText, const char* text) {
    if (serializer && serializer->load(record)) return true;
    return failWith(errorText, text);
}

[[nodiscard]] inline bool loadArgument(ParamSerializer& serializer, ParamLoader& record,
                                       RcString& errorText, const char* text) {
    return loadArgument(&serializer, record, errorText, text);
}
