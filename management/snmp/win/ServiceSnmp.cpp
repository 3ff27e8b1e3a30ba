#include "management/snmp/win/ServiceSnmp.h"

#include <atomic>

#include "management/snmp/SnmpCommand.h"

namespace {
std::atomic<ServiceSnmp*> gSnmpService{nullptr};
}

ServiceSnmp::ServiceSnmp() : Service(false, true) {
    // The first instance stays the process's one: another (made and deleted without ever
    // being listed) never takes its place.
    ServiceSnmp* none = nullptr;
    gSnmpService.compare_exchange_strong(none, this);
}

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
