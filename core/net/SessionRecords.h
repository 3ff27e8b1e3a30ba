// The records of the SESSION commands: IP_PARAM, LOGOFF, SESSION_INFO and SESSION_LIST.
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

// IP_PARAM.
struct IpParam : ParamLoader {
    CV_RECORD(IpParam)
    uint32_t value = 0;   // VALUE, network order
};

// LOGOFF.
struct LogoffParams : ParamLoader {
    CV_RECORD(LogoffParams)
    uint32_t ip = 0;      // IP
    RcString user;        // USER
};

// SESSION_INFO: one session of the table; ID is its slot.
struct SessionInfo : ParamLoader {
    CV_RECORD(SessionInfo)
    int32_t id = 0;
    uint32_t ip = 0;
    RcString userName;
    int32_t expiration = 0;
    int32_t refCount = 0;
};

// SESSION_LIST.
struct SessionList : ParamLoader {
    CV_RECORD(SessionList)
    ParamList<SessionInfo> sessions;   // SESSIONS
};
