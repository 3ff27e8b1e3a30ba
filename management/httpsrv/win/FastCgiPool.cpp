#include "management/httpsrv/win/FastCgiPool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/proctrack/win/ProcessTracking.h"
#include "management/httpsrv/win/PrivatePipe.h"

namespace {

// Prints the system's text for an error, up to its first carriage return.
void printSystemError(DWORD error) {
    char text[512] = {};
    if (::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                         sizeof text - 1, nullptr) == 0)
        std::snprintf(text, sizeof text, "Error %lu", static_cast<unsigned long>(error));
    if (char* cr = std::strchr(text, '\r')) *cr = 0;
    std::printf("%s\n", text);
}

// Starts the command line with the pipe's server end as its standard input and no other
// handle of this process: the end is handed over through the handle list, so no other
// socket, file or pipe of the server stays open in the program.
bool startProgram(const char* commandLine, HANDLE handle, UniqueHandle& process) {
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size ? size : 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!size || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    HANDLE inherited[1] = {handle};
    bool ok = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                          nullptr, nullptr) != FALSE;
    if (ok) {
        STARTUPINFOEXA si;
        std::memset(&si, 0, sizeof si);
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;   // 0x181
        si.StartupInfo.wShowWindow = SW_HIDE;
        si.StartupInfo.hStdInput = handle;
        si.StartupInfo.hStdOutput = INVALID_HANDLE_VALUE;
        si.StartupInfo.hStdError = INVALID_HANDLE_VALUE;
        si.lpAttributeList = list;
        std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
        PROCESS_INFORMATION pi{};
        ok = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                              CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                              &pi) != FALSE;
        if (ok) {
            ::CloseHandle(pi.hThread);
            process.reset(pi.hProcess);
            trackProcStart(pi.hProcess);
        }
    }
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    ::SetLastError(error);
    return ok;
}

}  // namespace

FastCgiPool::~FastCgiPool() {
    std::lock_guard<std::mutex> guard(lock_);
    for (FastCgiInstance* i : idle_) destroyInstance(i);
    idle_.clear();
    for (FastCgiInstance* i : busy_) destroyInstance(i);
    busy_.clear();
    applications_.clear();
}

FastCgiApplication* FastCgiPool::findApplication(const RcString& program) const {
    for (const auto& a : applications_)
        if (a->program == program) return a.get();
    return nullptr;
}

void FastCgiPool::addApplication(const RcString& program, int limit) {
    std::lock_guard<std::mutex> guard(lock_);
    if (findApplication(program)) return;
    auto a = std::make_unique<FastCgiApplication>();
    a->program = program;
    a->limit = limit;
    a->requestsPerInstance = kRequestsPerInstance;
    applications_.push_back(std::move(a));
}

FastCgiInstance* FastCgiPool::acquireInstance(const RcString& program) {
    const DWORD timeoutMs = acquireTimeoutMs_.load();
    const DWORD start = ::GetTickCount();
    for (;;) {
        FastCgiInstance* dead = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            FastCgiInstance* found = nullptr;
            auto it = std::find_if(idle_.begin(), idle_.end(), [&](FastCgiInstance* i) { return i->program == program; });
            if (it != idle_.end()) {
                found = *it;
                idle_.erase(it);
                if (found->process && ::WaitForSingleObject(found->process.get(), 0) == WAIT_OBJECT_0) {
                    if (found->application) --found->application->running;
                    dead = found;
                    found = nullptr;
                }
            } else if (!dead) {
                FastCgiApplication* app = findApplication(program);
                if (app && app->running < app->limit) {
                    found = new FastCgiInstance();
                    found->program = program;
                    found->application = app;
                    ++app->running;
                }
            }
            if (found) {
                found->reusable = false;
                busy_.push_back(found);
                return found;
            }
        }
        if (dead) {
            destroyInstance(dead);
        }
        if (::GetTickCount() - start >= timeoutMs) return nullptr;
        ::Sleep(kRetryMs);
    }
}

void FastCgiPool::releaseInstance(FastCgiInstance* instance) {
    if (!instance) return;
    bool keep;
    {
        std::lock_guard<std::mutex> guard(lock_);
        busy_.erase(std::remove(busy_.begin(), busy_.end(), instance), busy_.end());
        ++instance->uses;
        FastCgiApplication* app = instance->application;
        keep = app && instance->uses < app->requestsPerInstance && instance->reusable;
        if (keep) idle_.push_back(instance);
        else if (app) --app->running;
    }
    if (!keep) destroyInstance(instance);
}

bool FastCgiPool::startInstance(FastCgiInstance* instance) {
    instance->pipeName = unpredictablePipeName("fcgi");
    UniqueHandle serverEnd, clientEnd;
    DWORD error = 0;
    bool ok = false;
    if (instance->pipeName.empty()) {
        error = ERROR_GEN_FAILURE;
    } else if (!makePrivatePipe(instance->pipeName, serverEnd, clientEnd)) {
        error = ::GetLastError();
    } else if (!startProgram(instance->program.c_str(), serverEnd.get(), instance->process)) {
        error = ::GetLastError();
        printSystemError(error);
    } else {
        // The program holds its inherited copy of the server end.
        instance->pipe = std::move(clientEnd);
        ok = true;
    }
    if (!ok) {
        endProgram(instance);
        ::SetLastError(error);
    }
    return ok;
}

void FastCgiPool::emptyPool() {
    std::deque<FastCgiInstance*> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (FastCgiInstance* i : busy_) i->application = nullptr;
        idle.swap(idle_);
        applications_.clear();
    }
    for (FastCgiInstance* i : idle) destroyInstance(i);
}

void FastCgiPool::endProgram(FastCgiInstance* instance) {
    if (instance->process) {
        ::TerminateProcess(instance->process.get(), 0);
        trackProcStop(instance->process.get());
        instance->process.reset();
    }
    instance->pipe.reset();
}

void FastCgiPool::destroyInstance(FastCgiInstance* instance) {
    endProgram(instance);
    delete instance;
}

int FastCgiPool::idleCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(idle_.size());
}

int FastCgiPool::busyCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(busy_.size());
}

int FastCgiPool::runningCount(const char* program) const {
    std::lock_guard<std::mutex> guard(lock_);
    FastCgiApplication* a = findApplication(RcString(program));
    return a ? a->running : -1;
}
