/*
 * Ties each field of the tray's two records to the name of the row it is stored under. Each row
 * table pairs a row kind with a member, and makeFieldTable turns the table into the record's field
 * table. VPN_CLIENT's table is built on top of ServiceParams' table, so the SERVICE rows come
 * before the client's own.
 */
#include "tray/records/TrayRecords.h"

const char* const VpnGateway::kTag = "VPN_GATEWAY";
// PASSWORD is the only kFieldSecret row, so it is the one value the serializer scrambles.
static const FieldDesc kVpnGatewayRows[] = {
    cvField<kFieldBool, &VpnGateway::isServer>("IS_SERVER"),
    cvField<kFieldBool, &VpnGateway::isGateway>("IS_GATEWAY"),
    cvField<kFieldBool, &VpnGateway::lmBroadcast>("LM_BROADCAST"),
    cvField<kFieldBool, &VpnGateway::allowAccess>("ALLOW_ACCESS"),
    cvField<kFieldBool, &VpnGateway::requestAccess>("REQUEST_ACCESS"),
    cvField<kFieldBool, &VpnGateway::maskSource>("MASK_SOURCE"),
    cvField<kFieldIp, &VpnGateway::localNet>("LOCAL_NET"),
    cvField<kFieldIp, &VpnGateway::localMask>("LOCAL_MASK"),
    cvField<kFieldString, &VpnGateway::serverName>("SERVER_NAME"),
    cvField<kFieldString, &VpnGateway::username>("USERNAME"),
    cvField<kFieldSecret, &VpnGateway::password>("PASSWORD"),
};
const FieldTable VpnGateway::kFieldTable = makeFieldTable(kVpnGatewayRows);

const char* const VpnClientParams::kTag = "VPN_CLIENT";
// GATE_INFO is a list row whose elements are VpnGateway records.
static const FieldDesc kVpnClientRows[] = {
    cvField<kFieldInt, &VpnClientParams::port>("PORT"),
    cvField<kFieldInt, &VpnClientParams::connState>("CONN_STATE"),
    cvField<kFieldBool, &VpnClientParams::savePass>("SAVE_PASS"),
    cvField<kFieldBool, &VpnClientParams::useProxy>("USE_PROXY"),
    cvField<kFieldIp, &VpnClientParams::proxyIp>("PROXY_IP"),
    cvField<kFieldInt, &VpnClientParams::proxyPort>("PROXY_PORT"),
    cvField<kFieldList, &VpnClientParams::gateInfo>("GATE_INFO"),
};
const FieldTable VpnClientParams::kFieldTable =
    makeFieldTable(kVpnClientRows, &ServiceParams::kFieldTable);

// Two inherited SERVICE defaults differ in a VPN_CLIENT record: autoStart and logVerbosity both
// start at 1.
VpnClientParams::VpnClientParams() {
    autoStart = 1;
    logVerbosity = 1;
}
