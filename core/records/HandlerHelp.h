// Small pieces every command handler uses: a handler answers true, or false with the text
// that becomes the client's "-ERR" line; its argument record comes from the serializer the
// request was read into (which may be absent when the request had no body), and its reply
// record goes back into that serializer.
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

// For an argument the command may go without: false when there is none or it does not
// read, and no error text.
[[nodiscard]] inline bool loadOptionalArgument(ParamSerializer* serializer, ParamLoader& record) {
    return serializer && serializer->load(record);
}

// Saves the reply record with its tag; false when there is no serializer or the write
// failed.
[[nodiscard]] inline bool saveReply(ParamSerializer* serializer, ParamLoader& record) {
    return serializer && serializer->save(record, true);
}
