// The "LOG" target of the management protocol: READ_LOG and READ_LOG_NOWAIT.
#pragma once

#include "core/records/ParamSerializer.h"
#include "core/text/RcString.h"

// Called with the management command lock held (or not). READ_LOG waits up to about 5 s
// (50 tries, 100 ms apart) for new lines with every level of that lock that the calling
// thread holds released, and takes them back before it returns; READ_LOG_NOWAIT reads
// once. False for any other command word, or with "parâmetros inválidos" when the request
// cannot be loaded.
bool handleLogCommand(const char* command, ParamSerializer& serializer, RcString& errorText);

// Pause between READ_LOG tries (tests shorten it).
void setReadLogPauseForTests(unsigned milliseconds);
