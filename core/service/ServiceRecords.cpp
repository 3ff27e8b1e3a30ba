/*
 * Builds the field tables of the service records: service parameters, service information and its
 * list, log entries, connection information and its list, and group parameters. Each row pairs a
 * field kind with a member pointer and the name the member is stored under, and makeFieldTable
 * turns a row array into the table that a serializer walks. The group parameters' table is built
 * with RepliBase's table as well.
 */
#include "core/service/ServiceRecords.h"

// The row names are the value names a record is stored under; the registry serializer writes int
// rows as REG_DWORD values and string rows as REG_SZ texts.
static const FieldDesc kServiceParamsRows[] = {
    cvField<kFieldString, &ServiceParams::service>("SERVICE"),
    cvField<kFieldString, &ServiceParams::status>("STATUS"),
    cvField<kFieldInt, &ServiceParams::autoStart>("AUTO_START"),
    cvField<kFieldString, &ServiceParams::logFile>("LOGFILE"),
    cvField<kFieldInt, &ServiceParams::logSize>("LOGSIZE"),
    cvField<kFieldInt, &ServiceParams::logVerbosity>("LOGVERBOSITY"),
    cvField<kFieldInt, &ServiceParams::maxRequests>("MAX_REQUESTS"),
};
const FieldTable ServiceParams::kFieldTable = makeFieldTable(kServiceParamsRows);

const char* const ServiceInfo::kTag = "SVC_INFO";
static const FieldDesc kServiceInfoRows[] = {
    cvField<kFieldString, &ServiceInfo::instance>("INSTANCE"),
    cvField<kFieldString, &ServiceInfo::service>("SERVICE"),
    cvField<kFieldString, &ServiceInfo::status>("STATUS"),
    cvField<kFieldString, &ServiceInfo::port>("PORT"),
    cvField<kFieldBool, &ServiceInfo::hasGroupConfig>("HAS_GROUP_CONFIG"),
    cvField<kFieldString, &ServiceInfo::oid>("OID"),
    cvField<kFieldBool, &ServiceInfo::allowMultipleInstances>("ALLOW_MULTIPLE_INSTANCES"),
};
const FieldTable ServiceInfo::kFieldTable = makeFieldTable(kServiceInfoRows);

const char* const ServiceList::kTag = "SERVICES";
static const FieldDesc kServiceListRows[] = {
    cvField<kFieldList, &ServiceList::services>("SERVICES"),
};
const FieldTable ServiceList::kFieldTable = makeFieldTable(kServiceListRows);

const char* const AddToLogParams::kTag = "ADD_TO_LOG_PARAMS";
static const FieldDesc kAddToLogRows[] = {
    cvField<kFieldIp, &AddToLogParams::ip>("IP"),
    cvField<kFieldString, &AddToLogParams::user>("USER"),
    cvField<kFieldInt, &AddToLogParams::type>("TYPE"),
    cvField<kFieldString, &AddToLogParams::message>("MESSAGE"),
};
const FieldTable AddToLogParams::kFieldTable = makeFieldTable(kAddToLogRows);

const char* const ConnectionInfo::kTag = "CONNECTION_INFO";
static const FieldDesc kConnectionInfoRows[] = {
    cvField<kFieldInt, &ConnectionInfo::id>("ID"),
    cvField<kFieldIp, &ConnectionInfo::ipFrom>("IP_FROM"),
    cvField<kFieldIp, &ConnectionInfo::ifFrom>("IF_FROM"),
    cvField<kFieldIp, &ConnectionInfo::ipTo>("IP_TO"),
    cvField<kFieldIp, &ConnectionInfo::ifTo>("IF_TO"),
    cvField<kFieldInt, &ConnectionInfo::portFrom>("PORT_FROM"),
    cvField<kFieldInt, &ConnectionInfo::portTo>("PORT_TO"),
    cvField<kFieldInt, &ConnectionInfo::startTime>("START_TIME"),
    cvField<kFieldInt, &ConnectionInfo::lastTime>("LAST_TIME"),
    cvField<kFieldString, &ConnectionInfo::svcName>("SVC_NAME"),
    cvField<kFieldString, &ConnectionInfo::userName>("USER_NAME"),
    cvField<kFieldString, &ConnectionInfo::dpiProtoName>("DPI_PROTO_NAME"),
    cvField<kFieldInt, &ConnectionInfo::bytesIn>("BYTES_IN"),
    cvField<kFieldInt, &ConnectionInfo::bytesOut>("BYTES_OUT"),
};
const FieldTable ConnectionInfo::kFieldTable = makeFieldTable(kConnectionInfoRows);

const char* const ConnectionList::kTag = "CONNECTION_LIST";
static const FieldDesc kConnectionListRows[] = {
    cvField<kFieldList, &ConnectionList::connections>("CONNECTIONS"),
};
const FieldTable ConnectionList::kFieldTable = makeFieldTable(kConnectionListRows);

const char* const GroupParams::kTag = "GROUP_PARAMS";
static const FieldDesc kGroupParamsRows[] = {
    cvField<kFieldKey, &GroupParams::group>("GROUP"),
    cvField<kFieldBool, &GroupParams::allowed>("ALLOWED"),
};
// RepliBase's table is passed as the second argument of makeFieldTable.
const FieldTable GroupParams::kFieldTable = makeFieldTable(kGroupParamsRows, &RepliBase::kFieldTable);
