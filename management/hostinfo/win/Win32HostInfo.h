// The host facts of the running Windows machine, and the entry the management service
// calls for the HOSTINFO and CURRTIME targets.
#pragma once

#include <windows.h>

#include "management/hostinfo/HostInfoSource.h"

class ParamSerializer;

class Win32HostInfo : public HostInfoSource {
public:
    bool driveRoots(std::vector<RcString>& roots) override;
    bool directoryEntries(const char* path, std::vector<RcString>& names) override;
    bool isDirectory(const char* path) override;
    RcString installDirectory() override;
    RcString versionText() override;
    int windowsVersion() override;
    int cpuArchitecture() override;
    RcString dnsDomain() override;
    int64_t currentTime() override;
    bool machineCertificates(std::vector<HostCertificate>& certificates) override;
};

// The HOSTINFO target (and CURRTIME, given as the command word "CURRTIME") over the
// machine's own facts; see HostInfoCommand.h. Runs under the command lock.
bool handleHostInfoCommand(const char* word, ParamSerializer* serializer, RcString& errorText);

// The drive-strings query (GetLogicalDriveStringsA until set; null restores it). Tests.
using DriveStringsQuery = DWORD(WINAPI*)(DWORD bufferLength, LPSTR buffer);
void setDriveStringsQuery(DriveStringsQuery query);
