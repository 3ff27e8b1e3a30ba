/*
 * Dispatches the command line. One argument runs either the service under the control dispatcher
 * or a management verb. Two arguments set the server mode and port before a console server run.
 * Any other count runs the console server with its defaults. The module path is stored once at
 * entry and used by the verbs that install the service.
 */
#include "core/service/win/ProgramMain.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>

#include "core/app/ServerMode.h"
#include "core/service/CommandLine.h"
#include "core/service/win/EventReport.h"
#include "core/service/win/ServiceBody.h"
#include "core/service/win/ServiceControl.h"
#include "core/service/win/ServiceWrapper.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

char gProgramPath[MAX_PATH + 1];

void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

int runAsService() {
    setInServiceProcess(true);
    // Reported as information before the dispatcher takes over the thread.
    reportEvent(kServiceName, "Corvane VPN  iniciando", false);
    // The process ends with 1 whether the dispatcher returned normally or failed to start.
    if (!runServiceDispatcher(runServer)) reportEvent(kServiceName, "StartServiceCtrlDispatcher failed.", true);
    return 1;
}

}  // namespace

void grantAdministratorsProcessAccess() {
    PACL oldDacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    HANDLE self = GetCurrentProcess();
    // Without the current DACL nothing is granted. The existing entries are kept by merging the
    // new one into that DACL below.
    if (GetSecurityInfo(self, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &oldDacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins)) {
        EXPLICIT_ACCESSA access = {};
        access.grfAccessPermissions = PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION;
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = OBJECT_INHERIT_ACE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPSTR>(admins);
        PACL newDacl = nullptr;
        // SetEntriesInAclA builds a new list that holds the old entries plus the Administrators
        // grant. That list is freed after SetSecurityInfo has applied it.
        if (SetEntriesInAclA(1, &access, oldDacl, &newDacl) == ERROR_SUCCESS) {
            SetSecurityInfo(self, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            newDacl, nullptr);
            LocalFree(newDacl);
        }
        FreeSid(admins);
    }
    LocalFree(descriptor);
}

int runVerb(const char* argument) {
    // Done before any verb is handled, so every one-argument run applies it.
    grantAdministratorsProcessAccess();
    if (selectsServiceMode(argument)) return runAsService();

    switch (parseVerb(argument)) {
        case Verb::Install:
            installService(kServiceDisplayName, serviceBinaryPath(gProgramPath).c_str());
            return 0;
        case Verb::Uninstall:
            uninstallService();
            return 0;
        case Verb::StartNow:
            setServiceStartType(SERVICE_DEMAND_START);
            startService();
            return 0;
        case Verb::Start:
            // When the start type cannot be set, the service is installed and then started.
            if (setServiceStartType(SERVICE_AUTO_START)) {
                startService();
            } else {
                // Same quoted path as "install": an unquoted path with blanks would let
                // the SCM run a different program.
                installService(kServiceDisplayName, serviceBinaryPath(gProgramPath).c_str());
                startService();
            }
            return 0;
        case Verb::AutoStart:
            setServiceStartType(SERVICE_AUTO_START);
            // AutoStart and ManualStart end with 1 whatever the result, unlike Stop and StartNow,
            // which end with 0.
            return 1;
        case Verb::ManualStart:
            setServiceStartType(SERVICE_DEMAND_START);
            return 1;
        case Verb::Stop:
            setServiceStartType(SERVICE_DEMAND_START);
            stopService();
            return 0;
        case Verb::Verify:
            // Ends with 1 when verification passes and 0 otherwise.
            return verifyService() ? 1 : 0;
        case Verb::Unknown:
            break;
    }
    return 1;
}

int programMain(int argc, char** argv, char** /*envp*/) {
    DWORD n = GetModuleFileNameA(nullptr, gProgramPath, MAX_PATH);
    // GetModuleFileNameA returns the buffer size when it truncates. The clamp keeps the terminator
    // inside the MAX_PATH + 1 array.
    if (n > MAX_PATH) n = MAX_PATH;
    gProgramPath[n] = '\0';

    if (argc == 2) return runVerb(argv[1]);
    if (argc == 3) {
        const ServerArgs args = parseServerArgs(argv[1], argv[2]);
        if (!args.ok) {
            // Bad server arguments print their error and end with 1 before any server state is
            // set.
            printLine(args.error);
            return 1;
        }
        setServerMode(args.mode);
        setCommandLinePort(args.port);
    }
    return runServer(false);   // 1 when a required start step ended the start
}
