// The values an ISAPI extension asks for with GetServerVariable, and how one is copied
// into the extension's buffer.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/StringList.h"

// "ALL_HTTP": every HTTP_ entry as "HTTP_NAME:value\r\n" in list order; "SCRIPT_NAME" (any
// case): the PATH_INFO value; any other name: its value in the environment.
std::string serverVariable(const StringList& environment, const char* name);

enum VariableCopy { kVariableCopied, kVariableEmpty, kVariableTooSmall };
// Copies the value and its NUL when it fits (size > length) and sets size to length + 1;
// too small: size = length + 1 and nothing copied; an empty value (not for ALL_HTTP):
// size 0. The caller turns the results into the last errors 232 and 122.
VariableCopy copyVariable(const std::string& value, bool allHttp, char* buffer, uint32_t& size);
