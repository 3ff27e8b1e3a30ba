// How an EXTENSIONS row's handler text is read: "fastcgi:" and a command line makes a
// FastCGI program; a command line whose text after its last '.' is "dll" an ISAPI library;
// anything else a CGI program. The program directory is the text cut at its last '\\'.
#pragma once

#include "core/text/RcString.h"
#include "management/httpsrv/HttpsrvRecords.h"

struct HandlerSpec {
    int32_t kind = kHandlerCgi;
    RcString programPath;
    RcString programDirectory;
};

HandlerSpec readHandlerText(const char* text);

// Copies EXTENSION and HANDLER from the row into the handler and fills kind and program
// fields from the handler text.
void configureHandler(HandlerInfo& handler, const HttpExtension& row);
