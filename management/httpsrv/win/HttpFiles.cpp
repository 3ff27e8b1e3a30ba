#include "management/httpsrv/win/HttpFiles.h"

namespace {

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
    char buffer[MAX_PATH];
    const DWORD n = ::GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return false;
    out.assign(buffer, n);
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
