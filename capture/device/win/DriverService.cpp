/*
 * Finds the running program's folder, or a folder set by tests under a lock. Installs a kernel
 * driver's service through a ServiceManagerIo: it opens the manager, opens or else creates the
 * service over up to `attempts` tries, then starts it. When starting fails for any reason other
 * than already running, it stops and deletes the service. Each failing step is printed with its
 * system text and its error stays as the thread's last error; success leaves 0.
 */
#include "capture/device/win/DriverService.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_folderLock;   // guards g_programFolder
// Empty means the real module path is used.
std::string g_programFolder;

// A handle as the system's "%08p" prints it: all its hex digits, upper case.
std::string pointerText(const void* p) {
    char text[24];
    // Two hex digits per byte of the pointer: 16 on 64-bit Windows, 8 on 32-bit. A null handle
    // prints as all zeros.
    std::snprintf(text, sizeof text, "%0*llX", int(2 * sizeof p), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

}  // namespace

std::string driverProgramFolder() {
    {
        std::lock_guard<std::mutex> hold(g_folderLock);
        if (!g_programFolder.empty()) return g_programFolder;
    }
    char path[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut short, so that case also gives the empty string.
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string folder(path, n);
    const size_t slash = folder.find_last_of('\\');
    // Everything before the last backslash, with no backslash at the end: C:\Tools\cap.exe gives
    // C:\Tools.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

void setDriverProgramFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> hold(g_folderLock);
    g_programFolder = folder;
}

void printSystemError(const char* step, unsigned long error) {
    char text[256] = "";
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                     sizeof text, nullptr);
    if (n == 0) text[0] = '\0';
    std::printf("%s: rc=%d (0x%x) - %s\n", step, int(error), unsigned(error), text);
    std::fflush(stdout);
}

ServiceHandle installDriverService(ServiceManagerIo& io, const char* name, const char* binaryPath, int attempts) {
    ServiceHandle manager(io, io.openManager(SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        // Saved before printing, since printing may change the thread's last error; it is set
        // again before returning.
        const DWORD error = ::GetLastError();
        printSystemError("Error OpenSCManager", error);
        ::SetLastError(error);
        return ServiceHandle();
    }
    ServiceHandle service;
    DWORD error = 0;
    // With `attempts` of 0 or less the loop never runs, giving no service and last error 0. Each
    // attempt opens before it creates, so a service made elsewhere after a refusal is found on the
    // next try.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        service = ServiceHandle(io, io.openService(manager.get(), name, SERVICE_ALL_ACCESS));
        if (service) break;
        std::printf("Creating service: %s\n", binaryPath);
        service = ServiceHandle(io, io.createService(manager.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binaryPath));
        std::printf("Service = %s\n", pointerText(service.get()).c_str());
        if (service) break;
        error = ::GetLastError();
        printSystemError("Error CreateService", error);
        // Only a refusal because the service exists is retried, and never after the last attempt.
        if (error != ERROR_SERVICE_EXISTS || attempt == attempts) break;
        std::printf("retrying\n");
    }
    if (!service) {
        manager.reset();
        ::SetLastError(error);
        return ServiceHandle();
    }
    std::printf("Starting = %s\n", pointerText(service.get()).c_str());
    std::fflush(stdout);
    if (!io.startService(service.get())) {
        error = ::GetLastError();
        if (error != ERROR_SERVICE_ALREADY_RUNNING) {
            printSystemError("Error StartService", error);
            io.stopService(service.get());   // fails when it never started: nothing to stop then
            if (!io.deleteService(service.get())) printSystemError("Error DeleteService", ::GetLastError());
            service.reset();
            manager.reset();
            ::SetLastError(error);
            return ServiceHandle();
        }
    }
    manager.reset();
    ::SetLastError(0);
    return service;
}
