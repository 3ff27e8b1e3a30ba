// ServiceFactoryTable: the service types the server can create, in a fixed order
// ("SNMP", "HTTPSRV", "MANAGER", "VPNSSL_CLIENT", "VPNSSL_SERVER"), at most 62 rows.
// The program fills it through one explicit registration function at start-up, before
// anything reads it; the list commands and the start-up walk it in that order.
#pragma once

class Service;

using ServiceCreateFn = Service* (*)();

struct ServiceFactoryRow {
    const char* typeName = nullptr;
    ServiceCreateFn create = nullptr;   // a new instance of the concrete type, or null
    bool createdAtStartup = false;      // exactly one instance, created at start-up
};

class ServiceFactoryTable {
public:
    static constexpr int kMaxRows = 62;

    // Appends a row. Refused (false) beyond 62 rows, for an empty name or no create
    // function, and for a name already in the table (ignoring the case of ASCII letters).
    bool add(const char* typeName, ServiceCreateFn create, bool createdAtStartup);
    int count() const { return count_; }
    const ServiceFactoryRow& row(int index) const { return rows_[index]; }
    // The first row whose name equals the text ignoring the case of ASCII letters, or null.
    const ServiceFactoryRow* find(const char* typeName) const;
    // Empties the table (tests).
    void clear() { count_ = 0; }

private:
    ServiceFactoryRow rows_[kMaxRows];
    int count_ = 0;
};

// The process's table.
ServiceFactoryTable& serviceFactoryTable();

// Fills the process's table with the product's types, in table order. Defined by the
// program (it links every type); called once at start-up before anything reads the table.
void registerServiceTypes();
