#include "management/server/ManagerParams.h"

const char* const ManagerParams::kTag = "MANAGER";
const FieldTable ManagerParams::kFieldTable = makeEmptyFieldTable(&ServiceTcpParams::kFieldTable);

ManagerParams::ManagerParams() {
    service = "MANAGER";
    port = kDefaultPort;
}
