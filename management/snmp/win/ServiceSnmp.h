// ServiceSnmp: the service of type "SNMP" that keeps the monitoring objects and answers GET
// and GETNEXT for them over the control protocol ("@SNMP:GET", "@SNMP:GETNEXT"). One
// instance, created at start-up and never listed by SERVICES:LIST_RUNNING. Its commands
// replace the instance commands of the other services (SnmpCommand.h). It speaks no SNMP
// on the network, and nothing in this program adds objects.
#pragma once

#include "core/service/win/Service.h"
#include "management/snmp/SnmpObjectList.h"

class ServiceSnmp : public Service {
public:
    static constexpr const char* kTypeName = "SNMP";

    // Records itself as the process's SNMP service when there is none.
    ServiceSnmp();
    // Frees every object; the process has no SNMP service any more.
    ~ServiceSnmp() override;

    // The factory row's create function.
    static Service* create();

    const char* typeName() const override { return kTypeName; }
    bool command(const char* name, ParamSerializer* serializer, RcString& errorText) override;

    // The objects (changed only under the command lock).
    SnmpObjectList& objects() { return objects_; }

private:
    SnmpObjectList objects_;
};

// The process's SNMP service, or null when none exists.
ServiceSnmp* processSnmpService();
