// HostInfoSource: the facts about the machine that the host information commands report.
// The service uses the Win32 source (win/Win32HostInfo.h); tests may give their own.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/RcString.h"

// One certificate of the machine's personal store, as the TLS provider describes it.
struct HostCertificate {
    RcString issuerCommonName;
    RcString subjectCommonName;
    int64_t validFrom = 0;     // seconds since 1970
    int64_t validUntil = 0;
    uint32_t flags = 0;        // bit 0: a private key is associated with the certificate
    RcString sha1Hex;          // SHA-1 fingerprint in hex
};

class HostInfoSource {
public:
    virtual ~HostInfoSource() = default;

    // The root of every logical drive ("C:\\", ...), in the order the system gives them.
    // False when the system cannot give the list.
    virtual bool driveRoots(std::vector<RcString>& roots) = 0;
    // The names of a directory's entries in the order the directory gives them ("." and
    // ".." included). False when the directory cannot be opened.
    virtual bool directoryEntries(const char* path, std::vector<RcString>& names) = 0;
    // The path exists and is a directory.
    virtual bool isDirectory(const char* path) = 0;
    // The installation directory of the service (no trailing backslash).
    virtual RcString installDirectory() = 0;
    // The service's version text.
    virtual RcString versionText() = 0;
    // The Windows version code (0 unknown, 2..16).
    virtual int windowsVersion() = 0;
    // The processor code: 2 x64, 1 x86, 0 other.
    virtual int cpuArchitecture() = 0;
    // The machine's DNS domain name; empty when it cannot be had.
    virtual RcString dnsDomain() = 0;
    // Seconds since 1970.
    virtual int64_t currentTime() = 0;
    // Every certificate of the local machine's personal store (as the TLS provider walks
    // it). False when the store cannot be opened.
    virtual bool machineCertificates(std::vector<HostCertificate>& certificates) = 0;
};
