/*
 * Registers the SERVICE_TCP tag and field table, chained after the ServiceParams table so that the
 * service rows come first. It also sets the defaults a TCP service starts with.
 */
#include "core/net/ServiceTcpParams.h"

const char* const ServiceTcpParams::kTag = "SERVICE_TCP";
static const FieldDesc kServiceTcpRows[] = {
    cvField<kFieldInt, &ServiceTcpParams::port>("PORT"),
    cvField<kFieldBool, &ServiceTcpParams::sendStat>("SENDSTAT"),
    cvField<kFieldList, &ServiceTcpParams::allowedNets>("ALLOWED_NETS"),
    cvField<kFieldInt, &ServiceTcpParams::sslConfig>("SSL_CONFIG"),
    cvField<kFieldString, &ServiceTcpParams::sslCertificate>("SSL_CERTIFICATE"),
};
const FieldTable ServiceTcpParams::kFieldTable = makeFieldTable(kServiceTcpRows, &ServiceParams::kFieldTable);

const char* const kTextBadPort = "Porta inválida (deve ser entre 1 e 65535)";
const char* const kTextBadMaxRequests = "Número máximo de conexões inválido (MAX_REQUESTS deve ser 0 ou mais)";

// Runs after the ServiceParams constructor, so these assignments replace the base defaults for
// every TCP service and for the types derived from it.
ServiceTcpParams::ServiceTcpParams() {
    service = "SERVICE_TCP";
    autoStart = 1;
    logVerbosity = 1;
}
