#include "core/service/ServiceFactoryTable.h"

// The product's service types in table order: "SNMP", "HTTPSRV", "MANAGER",
// "VPNSSL_CLIENT", "VPNSSL_SERVER". Each type adds its row here when it joins the program.
void registerServiceTypes() {}
