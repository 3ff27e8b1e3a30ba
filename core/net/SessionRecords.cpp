/*
 * Defines the tags and field tables of the session records. Each row binds a field name to a
 * member and its value kind, and no table is chained to a parent table, so each record holds only
 * its own rows.
 */
#include "core/net/SessionRecords.h"

const char* const IpParam::kTag = "IP_PARAM";
static const FieldDesc kIpParamRows[] = {
    cvField<kFieldIp, &IpParam::value>("VALUE"),
};
const FieldTable IpParam::kFieldTable = makeFieldTable(kIpParamRows);

const char* const LogoffParams::kTag = "LOGOFF";
static const FieldDesc kLogoffRows[] = {
    cvField<kFieldIp, &LogoffParams::ip>("IP"),
    cvField<kFieldString, &LogoffParams::user>("USER"),
};
const FieldTable LogoffParams::kFieldTable = makeFieldTable(kLogoffRows);

const char* const SessionInfo::kTag = "SESSION_INFO";
// ID, EXPIRATION and REF_COUNT are read as plain integers, while IP uses the IP field kind, as in
// IP_PARAM and LOGOFF.
static const FieldDesc kSessionInfoRows[] = {
    cvField<kFieldInt, &SessionInfo::id>("ID"),
    cvField<kFieldIp, &SessionInfo::ip>("IP"),
    cvField<kFieldString, &SessionInfo::userName>("USER_NAME"),
    cvField<kFieldInt, &SessionInfo::expiration>("EXPIRATION"),
    cvField<kFieldInt, &SessionInfo::refCount>("REF_COUNT"),
};
const FieldTable SessionInfo::kFieldTable = makeFieldTable(kSessionInfoRows);

const char* const SessionList::kTag = "SESSION_LIST";
// SESSIONS is a list field, which lets one SESSION_LIST record carry any number of session
// entries.
static const FieldDesc kSessionListRows[] = {
    cvField<kFieldList, &SessionList::sessions>("SESSIONS"),
};
const FieldTable SessionList::kFieldTable = makeFieldTable(kSessionListRows);
