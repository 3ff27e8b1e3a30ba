/*
 * Turns a handler text into a HandlerSpec, and copies an extension row into an installed
 * HandlerInfo. configureHandler depends on readHandlerText for the kind and program fields.
 */
#include "management/httpsrv/HandlerText.h"

#include <cstring>

#include "core/text/AsciiCase.h"

namespace {

// A case-insensitive prefix test that stops at the end of text, so a text shorter than the prefix
// gives false.
bool startsNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || asciiLower(*text) != asciiLower(*prefix)) return false;
    return true;
}

}  // namespace

HandlerSpec readHandlerText(const char* text) {
    HandlerSpec spec;
    if (!text) text = "";
    bool fastCgi = false;
    if (startsNoCase(text, "fastcgi:")) {
        fastCgi = true;
        text += 8;
    }
    spec.programPath = text;
    const char* slash = std::strrchr(text, '\\');
    // "c:\\php\\php-cgi.exe" gives the directory "c:\\php", and a text with no backslash gives
    // ".". A text that begins with its only backslash gets an empty directory from the next line.
    spec.programDirectory = slash ? RcString(text, static_cast<int>(slash - text)) : RcString(".");
    if (slash == text) spec.programDirectory = RcString();
    if (fastCgi) {
        spec.kind = kHandlerFastCgi;
    } else {
        // The text from the last '.' must equal ".dll" in any case: "x.DLL" is ISAPI, but "x.dll
        // -a" stays CGI. A "fastcgi:" text is never ISAPI.
        const char* dot = std::strrchr(text, '.');
        if (dot && equalsAsciiNoCase(dot, ".dll")) spec.kind = kHandlerIsapi;
    }
    return spec;
}

void configureHandler(HandlerInfo& handler, const HttpExtension& row) {
    handler.extension = row.extension;
    handler.handler = row.handler;
    handler.fastCgiMaxThreads = row.fastCgiMaxThreads;
    HandlerSpec spec = readHandlerText(row.handler.c_str());
    handler.kind = spec.kind;
    handler.programPath = spec.programPath;
    handler.programDirectory = spec.programDirectory;
}
