#include "management/httpsrv/win/HttpFiles.h"

#include <winternl.h>

#include <mutex>
#include <vector>

#include "core/sys/win/Handles.h"
#include "management/httpsrv/LongNameCache.h"

extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                    PFILE_NETWORK_OPEN_INFORMATION information);

namespace {

uint64_t ticksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The query GetFileAttributesEx makes, read whole: it also gives the change time, which the
// system moves on at every change of the entry, its other times set back included.
bool readTimes(const std::string& path, LongNameStamp::Times& times, uint64_t* size) {
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring dosPath(static_cast<size_t>(wide), L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &dosPath[0], wide) != wide) return false;
    UNICODE_STRING ntPath;
    if (!::RtlDosPathNameToNtPathName_U(dosPath.c_str(), &ntPath, nullptr, nullptr)) return false;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &ntPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION info;
    const NTSTATUS status = ::NtQueryFullAttributesFile(&attributes, &info);
    ::RtlFreeUnicodeString(&ntPath);
    if (status < 0) return false;
    times.created = static_cast<uint64_t>(info.CreationTime.QuadPart);
    times.written = static_cast<uint64_t>(info.LastWriteTime.QuadPart);
    times.changed = static_cast<uint64_t>(info.ChangeTime.QuadPart);
    times.attributes = info.FileAttributes;
    if (size) *size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
    return true;
}

// What the long form of `path` depends on: the file and every folder on its way, since a
// folder above the one that lists the file can be renamed or replaced without that one
// changing. Under Wine these reads stay in the process (no server call, a few microseconds
// each); false when any cannot be read or the path has no root to start from.
bool readStamp(const std::string& path, LongNameStamp& stamp) {
    const std::vector<std::string> folders = longNameFoldersOf(path);
    if (folders.empty() || !readTimes(path, stamp.file, &stamp.fileSize)) return false;
    stamp.folders.resize(folders.size());
    for (size_t i = 0; i < folders.size(); ++i)
        if (!readTimes(folders[i], stamp.folders[i], nullptr)) return false;
    return true;
}

// The process's long names, shared by every worker of every instance. Never destroyed: a
// worker may still serve a request while the process ends.
CriticalSection& longNamesLock() {
    static CriticalSection* const lock = new CriticalSection;
    return *lock;
}

LongNameCache& longNames() {
    static LongNameCache* const cache = new LongNameCache;
    return *cache;
}

int64_t unixTime(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<int64_t>(v.QuadPart / 10000000ull) - 11644473600ll;
}

}  // namespace

FileSystemView::Kind WinFileSystem::kind(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kDirectory : kFile;
}

bool WinFileSystem::longPath(const std::string& path, std::string& out) {
    // The lookup opens every folder on the way (four server calls each under Wine): a
    // path asked for again is answered from what the last lookup found while its stamp
    // reads the same. The stamp is read before the lookup, so a change meanwhile makes
    // the next request look again.
    LongNameStamp stamp;
    const bool stamped = readStamp(path, stamp);
    if (stamped) {
        std::lock_guard<CriticalSection> guard(longNamesLock());
        if (longNames().find(path, stamp, out)) return true;
    }
    char buffer[MAX_PATH];
    const DWORD n = ::GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return false;
    out.assign(buffer, n);
    if (stamped) {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        std::lock_guard<CriticalSection> guard(longNamesLock());
        longNames().keep(path, stamp, out, ticksOf(now));
    }
    return true;
}

// Two queries of the open file alone: GetFileInformationByHandle would also ask for the
// volume's serial number, which under Wine is a round trip to the mount manager on
// every file sent.
bool fileFacts(HANDLE file, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return false;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
    written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
    facts.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    facts.modified = unixTime(written);
    facts.directory = standard.Directory != FALSE;
    return true;
}

bool pathFacts(const std::string& path, FileFacts& facts) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    facts.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    facts.modified = unixTime(data.ftLastWriteTime);
    facts.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}
