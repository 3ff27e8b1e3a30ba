// The entry of the service program: one verb, a console server run, or the service.
#pragma once

// The process exit code for the command line.
int programMain(int argc, char** argv, char** envp);

// The one-argument handler: service mode when the argument names the service, else a verb.
int runVerb(const char* argument);

// Grants the Administrators group terminate and query rights on this process; failures
// are ignored.
void grantAdministratorsProcessAccess();
