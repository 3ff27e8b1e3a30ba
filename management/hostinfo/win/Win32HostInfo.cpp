/*
 * Implements HostInfoSource over Win32 calls and the service's own helpers, and provides
 * handleHostInfoCommand, which builds a fresh Win32HostInfo for each call and runs the shared
 * command dispatch over it. Drive roots and the DNS domain use grow-and-retry loops around system
 * calls that report the size they need. The drive query can be swapped through
 * setDriveStringsQuery; the hook is a plain global read on every query.
 */
#include "management/hostinfo/win/Win32HostInfo.h"

#include <ctime>

#include "core/app/win/ProgramTitle.h"
#include "core/sys/win/DirList.h"
#include "core/sys/win/SystemHelpers.h"
#include "core/tls/win/CorvaneSsl.h"
#include "management/hostinfo/DriveStrings.h"
#include "management/hostinfo/HostInfoCommand.h"

namespace {

// The first buffer the drive strings are asked into; a longer list is asked for again
// with the size the system names.
constexpr DWORD kDriveBufferSize = 254;
// Tries before giving up on a list that keeps growing between the calls.
constexpr int kDriveTries = 4;

DriveStringsQuery gDriveQuery = nullptr;

DWORD queryDriveStrings(DWORD length, LPSTR buffer) {
    return gDriveQuery ? gDriveQuery(length, buffer) : ::GetLogicalDriveStringsA(length, buffer);
}

// Calls dirClose when the function returns, including the early return after a failed open.
struct ListingCloser {
    DirListing* listing;
    ~ListingCloser() { dirClose(listing); }
};

}  // namespace

void setDriveStringsQuery(DriveStringsQuery query) { gDriveQuery = query; }

bool Win32HostInfo::driveRoots(std::vector<RcString>& roots) {
    std::vector<char> buffer(kDriveBufferSize);
    for (int attempt = 0; attempt < kDriveTries; ++attempt) {
        DWORD length = queryDriveStrings(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return false;
        // A result smaller than the buffer is the copied length, final NUL excluded; one at or
        // above the buffer size is the size needed.
        if (length < buffer.size()) {
            // Roots are appended to whatever the caller's vector already holds.
            splitDriveStrings(buffer.data(), length, roots);
            return true;
        }
        // Too small: the result is the size the list needs, its terminator included.
        buffer.assign(static_cast<size_t>(length) + 1, '\0');
    }
    // Four too-small results in a row end as a failure, the same as a zero result.
    return false;
}

bool Win32HostInfo::directoryEntries(const char* path, std::vector<RcString>& names) {
    ListingCloser listing{dirOpen(path)};
    if (!listing.listing) return false;
    while (const DirEntry* entry = dirRead(listing.listing)) names.emplace_back(entry->name);
    return true;
}

bool Win32HostInfo::isDirectory(const char* path) { return ::isDirectory(path); }

RcString Win32HostInfo::installDirectory() { return programDirectory(); }

RcString Win32HostInfo::versionText() { return programVersion(); }

int Win32HostInfo::windowsVersion() { return getWindowsVersion(); }

int Win32HostInfo::cpuArchitecture() { return getCpuArchitecture(); }

RcString Win32HostInfo::dnsDomain() {
    DWORD size = 256;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<char> buffer(size + 1);
        // On input the length is the buffer size; on success it becomes the copied length, and on
        // ERROR_MORE_DATA the size needed.
        DWORD length = size;
        if (::GetComputerNameExA(ComputerNameDnsDomain, buffer.data(), &length)) {
            if (length > size) return RcString();
            return RcString(buffer.data(), static_cast<int>(length));
        }
        // Any other error, or a needed size no larger than the one just tried, ends with an empty
        // domain.
        if (::GetLastError() != ERROR_MORE_DATA || length <= size) return RcString();
        size = length;
    }
    return RcString();
}

int64_t Win32HostInfo::currentTime() { return static_cast<int64_t>(std::time(nullptr)); }

bool Win32HostInfo::machineCertificates(std::vector<HostCertificate>& certificates) {
    CorvaneSsl& provider = tlsProvider();
    CertStoreCursor* cursor = provider.openStore(true);
    if (!cursor) return false;
    for (;;) {
        CertificateDetails details;
        if (!provider.nextCertificate(cursor, details)) break;
        HostCertificate c;
        c.issuerCommonName = details.issuerCN;
        c.subjectCommonName = details.subjectCN;
        c.validFrom = details.validFrom;
        c.validUntil = details.validUntil;
        c.flags = details.flags;
        c.sha1Hex = details.sha1Thumbprint;
        certificates.push_back(c);
    }
    // The store is closed once nextCertificate reports no more certificates.
    provider.closeStore(cursor);
    return true;
}

bool handleHostInfoCommand(const char* word, ParamSerializer* serializer, RcString& errorText) {
    // No state survives between commands, since the source is built per call.
    Win32HostInfo host;
    return hostInfoCommand(host, word, serializer, errorText);
}
