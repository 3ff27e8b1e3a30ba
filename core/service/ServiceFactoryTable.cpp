/*
 * Keeps the process's table of creatable service types: rows are appended in registration order
 * and looked up by name, ignoring the case of ASCII letters.
 */
#include "core/service/ServiceFactoryTable.h"

#include "core/text/AsciiCase.h"

bool ServiceFactoryTable::add(const char* typeName, ServiceCreateFn create, bool createdAtStartup) {
    // The duplicate check goes through find, so "snmp" after "SNMP" is refused.
    if (count_ >= kMaxRows || !typeName || !*typeName || !create || find(typeName)) return false;
    rows_[count_++] = ServiceFactoryRow{typeName, create, createdAtStartup};
    return true;
}

const ServiceFactoryRow* ServiceFactoryTable::find(const char* typeName) const {
    for (int i = 0; i < count_; ++i)
        if (equalsAsciiNoCase(rows_[i].typeName, typeName)) return &rows_[i];
    return nullptr;
}

ServiceFactoryTable& serviceFactoryTable() {
    // A function-local static, built on the first call.
    static ServiceFactoryTable table;
    return table;
}
