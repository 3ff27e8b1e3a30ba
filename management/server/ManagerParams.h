// MANAGER: the parameters of the management service, exactly the TCP service's fields; a
// new record names the type and listens on 9025.
#pragma once

#include "core/net/ServiceTcpParams.h"

struct ManagerParams : ServiceTcpParams {
    CV_RECORD(ManagerParams)
    static constexpr int32_t kDefaultPort = 9025;
    ManagerParams();
};
