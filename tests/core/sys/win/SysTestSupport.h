// Shared pieces of the system-helper tests: temp folders, file reads and the child program.
#pragma once

#include <windows.h>

#include <string>

#include "support/TestFiles.h"
#include "support/win/TestProcess.h"

namespace systest {

// Folder of the running test program, with a trailing backslash.
inline std::string programFolder() { return testsupport::testProgramDirectory() + "\\"; }

// Command line of the helper child program with its arguments.
inline std::string childCommand(const std::string& args) {
    return "\"" + programFolder() + "sys_test_child.exe\" " + args;
}

// A new empty folder under the temp folder, removed (with its files) by the destructor.
class TempFolder : public testsupport::TempDir {
public:
    TempFolder() : TempDir("cvsys") {}
};

using testsupport::writeFile;

// Whole file; "<missing>" when it cannot be opened (so an expected empty file is told
// apart from none).
inline std::string readFile(const std::string& path) { return testsupport::readFile(path, "<missing>"); }

// Terminates a process if it is still running after `ms` (keeps a hung test bounded).
class Watchdog {
public:
    Watchdog(DWORD processId, DWORD ms) : ms_(ms) {
        process_ = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
        stop_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, &Watchdog::run, this, 0, nullptr);
    }
    ~Watchdog() {
        ::SetEvent(stop_);
        ::WaitForSingleObject(thread_, INFINITE);
        ::CloseHandle(thread_);
        ::CloseHandle(stop_);
        if (process_) ::CloseHandle(process_);
    }
    bool fired() const { return fired_; }

private:
    static DWORD WINAPI run(void* p) {
        auto* self = static_cast<Watchdog*>(p);
        HANDLE handles[2] = {self->stop_, self->process_};
        DWORD r = ::WaitForMultipleObjects(self->process_ ? 2 : 1, handles, FALSE, self->ms_);
        if (r == WAIT_TIMEOUT && self->process_) {
            self->fired_ = true;
            ::TerminateProcess(self->process_, 0xDEAD);
        }
        return 0;
    }
    DWORD ms_;
    HANDLE process_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    volatile bool fired_ = false;
};

}  // namespace systest
