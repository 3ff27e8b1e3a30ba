#include "management/snmp/win/ServiceSnmp.h"

#include <atomic>

#include "management/snmp/SnmpCommand.h"

namespace {
std::atomic<ServiceSnmp*> gSnmpService{nullptr};
}

ServiceSnmp::ServiceSnmp() : Service(false, true) { gSnmpService.store(this); }

ServiceSnmp::~ServiceSnmp() {
    ServiceSnmp* self = this;
    gSnmpService.compare_exchange_strong(self, nullptr);
    objects_.clear();
}

Service* ServiceSnmp::create() { return new ServiceSnmp(); }

bool ServiceSnmp::command(const char* name, ParamSerializer* serializer, RcString& errorText) {
    return snmpCommand(objects_, name, serializer, errorText);
}

ServiceSnmp* processSnmpService() { return gSnmpService.load(); }
