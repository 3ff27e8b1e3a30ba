// The platform's security function table (SSPI with the Schannel provider), bound once
// from "Secur32.dll". Every TLS call of this module goes through the table that
// securityInterface() gives, so that tests can put a table of their own in its place.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <sspi.h>

// Loads "Secur32.dll" and reads its table through "InitSecurityInterfaceA". Failures
// print their message on the console unless `quiet`; null then. The library handle is
// given back through `library` (it stays loaded for the process).
PSecurityFunctionTableA bindSecurityInterface(bool quiet, HMODULE* library = nullptr);

// The table in use: a test's replacement when one is installed, else the bound table
// (bound once, on first use). Null when TLS is unusable.
PSecurityFunctionTableA securityInterface();

// Installs a replacement table for the life of the object (tests only).
class SecurityInterfaceOverride {
public:
    explicit SecurityInterfaceOverride(PSecurityFunctionTableA table);
    ~SecurityInterfaceOverride();
    SecurityInterfaceOverride(const SecurityInterfaceOverride&) = delete;
    SecurityInterfaceOverride& operator=(const SecurityInterfaceOverride&) = delete;

private:
    PSecurityFunctionTableA previous_;
};
