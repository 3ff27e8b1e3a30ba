// Crash test program:
//   crash_testprog <data directory> <fault|twofaults|racingfaults|throw|winthrow> [exit]
//                  [servermode] [full] [hanghelper] [helperwait=<ms>] [linkeddumps]
// Sets up the data directory, the global log and the crash filter, then faults
// (racingfaults: a second thread faults as soon as the first crash report has begun;
// throw and winthrow: a thread, started through the C++ library or through the system,
// lets a std::bad_alloc escape).
//
// Put beside a crashing copy under the crash helper's name, it also stands for a helper
// that fails: it notes its command line in "helper-args.txt" of the current folder and
// exits with 3. With CV_TEST_HELPER_HANG set (the "hanghelper" option of the crashing
// copy) it first notes its process id in "helper-pid.txt" and stays until the crashed
// process has ended. With "linkeddumps" the dump folder is reported as a junction (the
// attribute seam: Wine makes no junctions).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "core/app/ServerMode.h"
#include "core/app/win/CfgSettings.h"
#include "core/app/win/DataDirectory.h"
#include "core/crash/win/CrashReport.h"
#include "core/sys/win/SehGuard.h"
#include "support/win/CrashTestProgram.h"

namespace {

void fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

char g_dumpFolder[MAX_PATH * 2];   // reported as a junction with "linkeddumps"

DWORD dumpFolderIsALink(const char* path) {
    if (_stricmp(path, g_dumpFolder) == 0) return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return GetFileAttributesA(path);
}

void writeNote(const char* name, const std::string& text) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

int actAsHelper(int argc, char** argv) {
    writeNote("helper-args.txt", GetCommandLineA());
    char hang[8];
    if (argc > 1 && GetEnvironmentVariableA("CV_TEST_HELPER_HANG", hang, sizeof hang) > 0) {
        writeNote("helper-pid.txt", std::to_string(GetCurrentProcessId()));
        HANDLE crashed = OpenProcess(SYNCHRONIZE, FALSE, std::strtoul(argv[1], nullptr, 10));
        if (crashed) {
            WaitForSingleObject(crashed, 30000);
            CloseHandle(crashed);
        }
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string dataDir = argv[1];
    std::string mode = argv[2];
    if (mode != "fault" && mode != "twofaults" && mode != "racingfaults" && mode != "throw" &&
        mode != "winthrow")
        return actAsHelper(argc, argv);
    CfgSettings settings;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "exit") == 0) settings.exitAtCrash = true;
        if (std::strcmp(argv[i], "full") == 0) settings.fullDumpAtCrash = true;
        if (std::strcmp(argv[i], "servermode") == 0) setServerMode(kServerModeProxy);
        if (std::strcmp(argv[i], "hanghelper") == 0)
            SetEnvironmentVariableA("CV_TEST_HELPER_HANG", "1");
        if (std::strncmp(argv[i], "helperwait=", 11) == 0)
            setCrashHelperWaitForTests(static_cast<unsigned>(std::strtoul(argv[i] + 11, nullptr, 10)));
        if (std::strcmp(argv[i], "linkeddumps") == 0) {
            std::snprintf(g_dumpFolder, sizeof g_dumpFolder, "%s\\Minidump", dataDir.c_str());
            setPathAttributesForTests(dumpFolderIsALink);
        }
    }
    testsupport::setUpCrashTestProgram(dataDir, settings);
    installCrashFilter();

    if (mode == "racingfaults") {
        HANDLE second = CreateThread(nullptr, 0, [](void*) -> DWORD {
            while (crashReportCount() == 0) Sleep(0);
            fault();
            return 0;
        }, nullptr, 0, nullptr);
        if (second) CloseHandle(second);
        fault();
    } else if (mode == "twofaults") {
        if (!runGuarded([] { fault(); })) writeGuardedCrashReport("CONNECTION", nullptr, false);
        fault();
    } else if (mode == "throw") {
        std::thread([] { throw std::bad_alloc(); }).join();
    } else if (mode == "winthrow") {
        HANDLE thrower = CreateThread(nullptr, 0, [](void*) -> DWORD {
            throw std::bad_alloc();
        }, nullptr, 0, nullptr);
        if (thrower) WaitForSingleObject(thrower, INFINITE);
    } else {
        fault();
    }
    return 1;   // not reached
}
