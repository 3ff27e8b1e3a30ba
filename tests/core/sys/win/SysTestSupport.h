// Shared pieces of the system-helper tests: unique temp folders and the child program.
#pragma once

#include <windows.h>

#include <string>

namespace systest {

// Folder of the running test program, with a trailing backslash.
inline std::string programFolder() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// Command line of the helper child program with its arguments.
inline std::string childCommand(const std::string& args) {
    return "\"" + programFolder() + "sys_test_child.exe\" " + args;
}

// A new empty folder under the temp folder, removed (with its files) by the destructor.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH];
        ::GetTempPathA(sizeof base, base);
        static LONG counter = 0;
        path_ = std::string(base) + "cvsys-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount()) + "-" +
                std::to_string(::InterlockedIncrement(&counter));
        ::CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempFolder() { removeTree(path_); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

    static void removeTree(const std::string& dir) {
        WIN32_FIND_DATAA fd;
        HANDLE h = ::FindFirstFileA((dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string name = fd.cFileName;
                if (name == "." || name == "..") continue;
                std::string full = dir + "\\" + name;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(full);
                else
                    ::DeleteFileA(full.c_str());
            } while (::FindNextFileA(h, &fd));
            ::FindClose(h);
        }
        ::RemoveDirectoryA(dir.c_str());
    }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& data) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    ::CloseHandle(h);
}

inline std::string readFile(const std::string& path) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    ::CloseHandle(h);
    return out;
}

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
