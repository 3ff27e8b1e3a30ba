// The records of the services: the parameter base of every service type and the records
// that the service commands exchange (service information and lists, log additions,
// connection information and lists, per-group settings).
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

// Parameter base of every service type (no tag of its own: each concrete type's record
// names itself and writes these rows first).
class ServiceParams : public ParamLoaderRefCounted {
public:
    static const FieldTable kFieldTable;
    const FieldTable& fieldTable() const override { return kFieldTable; }

    RcString service;        // SERVICE: type name
    RcString status;         // STATUS: "RUNNING" or "STOPPED" as last saved
    int32_t autoStart = 0;   // AUTO_START: 0 never, 1 always, 2 unless stored STATUS is "STOPPED"
    RcString logFile;        // LOGFILE: the service's own log; empty: none
    int32_t logSize = 0;     // LOGSIZE: size limit in bytes; 0 keeps the default
    int32_t logVerbosity = 0;
    int32_t maxRequests = 0;
};

// SVC_INFO.
struct ServiceInfo : ParamLoader {
    CV_RECORD(ServiceInfo)
    RcString instance;
    RcString service;
    RcString status;
    RcString port;
    bool hasGroupConfig = false;
    RcString oid;
    bool allowMultipleInstances = false;
};

// SERVICES.
struct ServiceList : ParamLoader {
    CV_RECORD(ServiceList)
    ParamList<ServiceInfo> services;
};

// ADD_TO_LOG_PARAMS.
struct AddToLogParams : ParamLoader {
    CV_RECORD(AddToLogParams)
    uint32_t ip = 0;
    RcString user;
    int32_t type = 0;
    RcString message;
};

// CONNECTION_INFO.
struct ConnectionInfo : ParamLoader {
    CV_RECORD(ConnectionInfo)
    int32_t id = 0;
    uint32_t ipFrom = 0;
    uint32_t ifFrom = 0;
    uint32_t ipTo = 0;
    uint32_t ifTo = 0;
    int32_t portFrom = 0;
    int32_t portTo = 0;
    int32_t startTime = 0;
    int32_t lastTime = 0;
    RcString svcName;
    RcString userName;
    RcString dpiProtoName;
    int32_t bytesIn = 0;
    int32_t bytesOut = 0;
};

// CONNECTION_LIST.
struct ConnectionList : ParamLoader {
    CV_RECORD(ConnectionList)
    ParamList<ConnectionInfo> connections;
};

// GROUP_PARAMS: whether a group may use the service. REP_VERSION is the time of the last
// change; REP_HOST nonzero marks a global record this host may not change.
struct GroupParams : RepliBase {
    CV_RECORD(GroupParams)
    RcString group;
    bool allowed = false;
};
