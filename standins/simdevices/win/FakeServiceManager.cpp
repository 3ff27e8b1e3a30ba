#include "standins/simdevices/win/FakeServiceManager.h"

FakeServiceManager::~FakeServiceManager() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& h : handles_) delete reinterpret_cast<char*>(h.first);
}

SC_HANDLE FakeServiceManager::newHandle(const std::string& name) {
    // A fresh address is a handle value that nothing else holds.
    auto handle = reinterpret_cast<SC_HANDLE>(new char);
    handles_[handle] = name;
    return handle;
}

std::string FakeServiceManager::nameOf(SC_HANDLE handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? std::string() : it->second;
}

bool FakeServiceManager::scriptedFailure(Op op) {
    auto it = failures_.find(op);
    if (it == failures_.end()) return false;
    ::SetLastError(it->second);
    failures_.erase(it);
    return true;
}

SC_HANDLE FakeServiceManager::openManager(DWORD) {
    std::lock_guard<std::mutex> g(lock_);
    note("OpenSCManager");
    if (scriptedFailure(kOpenManager)) return nullptr;
    return newHandle("");
}

SC_HANDLE FakeServiceManager::openService(SC_HANDLE manager, const char* name, DWORD) {
    std::lock_guard<std::mutex> g(lock_);
    note(std::string("OpenService ") + name);
    if (scriptedFailure(kOpenService)) return nullptr;
    auto it = services_.find(name);
    if (!handles_.count(manager) || it == services_.end() || it->second.markedForDeletion) {
        ::SetLastError(it != services_.end() ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return newHandle(name);
}

SC_HANDLE FakeServiceManager::createService(SC_HANDLE manager, const char* name, const char* displayName, DWORD,
                                            DWORD serviceType, DWORD startType, DWORD errorControl,
                                            const char* binaryPath) {
    std::lock_guard<std::mutex> g(lock_);
    note(std::string("CreateService ") + name + " " + binaryPath);
    if (scriptedFailure(kCreateService)) return nullptr;
    if (!handles_.count(manager)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (services_.count(name)) {
        ::SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    Service s;
    s.displayName = displayName;
    s.binaryPath = binaryPath;
    s.type = serviceType;
    s.startType = startType;
    s.errorControl = errorControl;
    services_[name] = s;
    return newHandle(name);
}

bool FakeServiceManager::startService(SC_HANDLE service) {
    std::function<void(const std::string&)> onStart;
    std::string name;
    {
        std::lock_guard<std::mutex> g(lock_);
        name = nameOf(service);
        note("StartService " + name);
        if (scriptedFailure(kStartService)) return false;
        auto it = services_.find(name);
        if (it == services_.end()) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (it->second.running) {
            ::SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        it->second.running = true;
        onStart = onStart_;
    }
    if (onStart) onStart(name);
    ::SetLastError(0);
    return true;
}

bool FakeServiceManager::stopService(SC_HANDLE service) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string name = nameOf(service);
    note("ControlService " + name + " stop");
    if (scriptedFailure(kStopService)) return false;
    auto it = services_.find(name);
    if (it == services_.end() || !it->second.running) {
        ::SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    it->second.running = false;
    return true;
}

bool FakeServiceManager::deleteService(SC_HANDLE service) {
    std::lock_guard<std::mutex> g(lock_);
    const std::string name = nameOf(service);
    note("DeleteService " + name);
    if (scriptedFailure(kDeleteService)) return false;
    auto it = services_.find(name);
    if (it == services_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    it->second.markedForDeletion = true;
    return true;
}

void FakeServiceManager::close(SC_HANDLE handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    const std::string name = it->second;
    note(name.empty() ? "CloseServiceHandle" : "CloseServiceHandle " + name);
    handles_.erase(it);
    delete reinterpret_cast<char*>(handle);
    auto s = services_.find(name);
    if (name.empty() || s == services_.end() || !s->second.markedForDeletion) return;
    for (auto& h : handles_)
        if (h.second == name) return;
    services_.erase(s);
}

void FakeServiceManager::failNext(Op op, DWORD error, int times) {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < times; ++i) failures_.insert({op, error});
}

void FakeServiceManager::addService(const std::string& name, const Service& service) {
    std::lock_guard<std::mutex> g(lock_);
    services_[name] = service;
}

void FakeServiceManager::setOnStart(std::function<void(const std::string& name)> onStart) {
    std::lock_guard<std::mutex> g(lock_);
    onStart_ = std::move(onStart);
}

void FakeServiceManager::setKeepCalls(bool keep) {
    std::lock_guard<std::mutex> g(lock_);
    keepCalls_ = keep;
}

std::vector<std::string> FakeServiceManager::calls() const {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

bool FakeServiceManager::has(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    return services_.count(name) != 0;
}

FakeServiceManager::Service FakeServiceManager::service(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = services_.find(name);
    return it == services_.end() ? Service() : it->second;
}

int FakeServiceManager::openHandles() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(handles_.size());
}
