// READ_LOG: the record of the READ_LOG and READ_LOG_NOWAIT commands.
#pragma once

#include <cstdint>

#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

struct ReadLogParams : ParamLoader {
    CV_RECORD(ReadLogParams)
    int32_t lastId = 0;    // LAST_ID: request: last line the caller has; reply: last returned
    int32_t maxMsgs = 0;   // MAX_MSGS: request: most lines wanted (0 = 50); reply: 0
    RcString queue;        // QUEUE: request: queue name (empty = "LOG"); reply: the lines
};
