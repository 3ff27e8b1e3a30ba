// SERVICE_TCP: the parameters of a service that listens on a TCP port (the service rows
// first, then PORT, SENDSTAT, ALLOWED_NETS, SSL_CONFIG, SSL_CERTIFICATE). Concrete TCP
// service types derive their own records from it.
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"

struct ServiceTcpParams : ServiceParams {
    CV_RECORD(ServiceTcpParams)
    // SSL_CONFIG values.
    enum SslConfig : int32_t { kSslNone = 0, kSslBySubject = 1, kSslFromFile = 2, kSslByFingerprint = 3 };

    ServiceTcpParams();

    int32_t port = 0;                      // PORT
    bool sendStat = true;                  // SENDSTAT (read by the concrete types)
    ParamList<StringParam> allowedNets;    // ALLOWED_NETS: network names ("$EXTERN$": all others)
    int32_t sslConfig = kSslNone;          // SSL_CONFIG
    RcString sslCertificate;               // SSL_CERTIFICATE: subject name, file or fingerprint
};

// The text a PORT outside 1..65535 (0..65535 where port 0 is allowed) gets.
extern const char* const kTextBadPort;
// The text a negative MAX_REQUESTS gets (0 is no limit).
extern const char* const kTextBadMaxRequests;
