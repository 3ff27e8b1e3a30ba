/*
 * Gathers process-wide helpers: a flag for the service process, directory and file checks, process
 * lookup and termination, processor and Windows version detection, and wide-to-multibyte
 * conversion. overrideWindowsVersion can force the version for the whole process, and
 * getWindowsVersion checks that override before asking the system.
 */
#include "core/sys/win/SystemHelpers.h"

#include <windows.h>
#include <psapi.h>
#include <sys/stat.h>
#include <direct.h>

#include <atomic>
#include <cstring>

#include "core/sys/win/Handles.h"

namespace {
std::atomic<bool> g_inServiceProcess{false};
// -1 means no override; any other value is returned unchanged by getWindowsVersion.
std::atomic<int> g_versionOverride{-1};
}  // namespace

void setInServiceProcess(bool inService) { g_inServiceProcess.store(inService); }
bool inServiceProcess() { return g_inServiceProcess.load(); }

int changeDirectory(const char* path) {
    if (!path) return -1;
    return ::_chdir(path) == 0 ? 0 : -1;
}

bool enterProgramDirectory() {
    char path[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return false;
    path[n] = '\0';
    char* slash = std::strrchr(path, '\\');
    if (!slash) return false;
    *slash = '\0';
    if (path[0] && path[1] == ':' && path[2] == '\0') {
        path[2] = '\\';   // "C:" alone would mean the drive's current directory
        path[3] = '\0';
    }
    return ::SetCurrentDirectoryA(path) != FALSE;
}

bool fileExists(const char* path) {
    struct _stat64 st;
    return path && ::_stat64(path, &st) == 0;
}

bool isDirectory(const char* path) {
    struct _stat64 st;
    return path && ::_stat64(path, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

bool getProcessImageName(unsigned long processId, RcString& name) {
    name = "";
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                       processId));
    // Gives an empty name and false when the process cannot be opened with query and read rights.
    return process && getProcessImageName(process.get(), name);
}

bool getProcessImageName(void* process, RcString& name) {
    name = "";
    char buffer[512];
    DWORD n = ::GetProcessImageFileNameA(process, buffer, sizeof buffer);
    // A result that fills the whole buffer may be truncated, so it counts as failure.
    if (n == 0 || n >= sizeof buffer) return false;
    name = RcString(buffer, static_cast<int>(n));
    return true;
}

bool killProcess(unsigned long processId) {
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE,
                                       processId));
    if (!process) return false;
    return ::TerminateProcess(process.get(), 0) != FALSE;
}

int getCpuArchitecture() {
    SYSTEM_INFO info{};
    using NativeInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    // GetNativeSystemInfo is looked up at run time and preferred, because GetSystemInfo in a
    // 32-bit process on 64-bit Windows reports the emulated x86 architecture.
    auto native = kernel ? reinterpret_cast<NativeInfoFn>(
                               reinterpret_cast<void*>(::GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
    if (native)
        native(&info);
    else
        ::GetSystemInfo(&info);
    // Maps to 2 for x64, 1 for x86 and 0 for anything else; runDriverTool tests for 2.
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return 2;
    case PROCESSOR_ARCHITECTURE_INTEL:
        return 1;
    default:
        return 0;
    }
}

int getWindowsVersion(winver::Rules rules) {
    int forced = g_versionOverride.load();
    if (forced >= 0) return forced;
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info));
#pragma GCC diagnostic pop
    if (!ok) return winver::kUnknown;
    // Forces the service-pack string to end inside its array before it is passed on.
    info.szCSDVersion[sizeof info.szCSDVersion - 1] = 0;
    return windowsVersionCode(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                              info.wProductType, info.szCSDVersion, rules);
}

void overrideWindowsVersion(int code) { g_versionOverride.store(code < 0 ? -1 : code); }

// Returns the byte count including the terminator, or -1. out changes only on success, because the
// result is built in a separate string first.
int wideToMultiByte(RcString& out, const wchar_t* text, unsigned codePage) {
    if (!text) return -1;
    if (codePage == 0) codePage = CP_UTF8;
    // A source length of -1 makes the returned size include the terminating null.
    int needed = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed < 1) return -1;
    RcString converted;
    converted.reserve(needed, 0);
    char* buf = converted.buffer();
    if (!buf) return -1;
    int n = ::WideCharToMultiByte(codePage, 0, text, -1, buf, needed, nullptr, nullptr);
    if (n < 1) return -1;
    buf[n - 1] = 0;
    converted.syncLength();
    out = converted;
    return n;
}
