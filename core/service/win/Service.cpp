/*
 * Implements the base behaviour of a service instance: installing parameters with reference
 * counting, the hourly log-rotation timer, start and stop with their STATUS mirror, group removal
 * and the info record. Parameters are swapped under paramsLock_, so acquireParams can hand
 * references to threads that run outside the command lock.
 */
#include "core/service/win/Service.h"

#include "core/log/win/LogFile.h"
#include "core/service/win/RunningServices.h"
#include "core/timers/win/ServiceTimers.h"

namespace {

// The owner pointer given to setTimer is the instance itself, so the callback forwards to its
// onTimer.
void serviceTimerCallback(void* owner, uint32_t id) { static_cast<Service*>(owner)->onTimer(id); }

std::atomic<void (*)(Service*)> g_paramsReadHook{nullptr};

}  // namespace

Service::Service(bool allowMultiple, bool hiddenFromList)
    : allowMultiple_(allowMultiple), hiddenFromList_(hiddenFromList) {}

Service::~Service() {
    removeTimers(this);
    if (params_) params_->release();
    log_.close();
}

void Service::setParamsReadHookForTests(void (*hook)(Service*)) { g_paramsReadHook.store(hook); }

ServiceParams* Service::acquireParams() {
    std::lock_guard<CriticalSection> guard(paramsLock_);
    ServiceParams* p = params_;
    // The hook runs between the read and addRef, still under the lock, so a test can try to swap
    // the parameters in that window.
    if (auto hook = g_paramsReadHook.load()) hook(this);
    if (p) p->addRef();
    return p;
}

bool Service::setParams(ServiceParams* params, RcString&) {
    // The new record's reference is taken before the swap. The old record is released only after
    // the lock is left and the log has been reconfigured.
    params->addRef();
    ServiceParams* old;
    {
        std::lock_guard<CriticalSection> guard(paramsLock_);
        old = params_;
        params_ = params;
    }
    if (old && !(old->logFile == params->logFile)) log_.close();
    if (!params->logFile.isEmpty()) {
        log_.open(params->logFile.c_str());
        // A LOGSIZE of 0 leaves the file's size limit unchanged.
        if (params->logSize != 0)
            if (auto file = log_.file()) file->setSizeLimit(static_cast<uint32_t>(params->logSize));
    }
    if (state() == kServiceError) setState(kServiceStopped);
    if (old) old->release();
    return true;
}

void Service::onTimer(uint32_t id) {
    if (id != kLogCheckTimer) return;
    if (auto file = log_.file()) file->rotateIfLarger(kServiceLogRotateSize);
}

void Service::removeGroup(const char* name) {
    ParamList<GroupParams>* groups = groupParams();
    if (!groups) return;
    std::lock_guard<CriticalSection> guard(groupLock_);
    GroupParams* entry = groups->find(name ? name : "");
    if (!entry) return;
    // The entry leaves the list even when its registry key could not be deleted; the failure is
    // only logged.
    if (!deleteGroupParams(this, *entry))
        writeLog(&log_, kLogError, "%s: configuração do grupo %s não pôde ser apagada do registro",
                 instanceName_.c_str(), entry->group.c_str());
    groups->remove(entry);
    delete entry;
}

bool Service::denyPrivilege(RcString& errorText) {
    errorText = kTextNoPrivilege;
    return false;
}

void Service::start() {
    // A repeating timer of 3600, the hourly log-size check. stop() and the destructor remove it
    // again.
    setTimer(this, serviceTimerCallback, kLogCheckTimer, kTimerRepeat, 3600);
    setState(kServiceRunning);
    saveStatus();
}

void Service::stop() {
    removeTimers(this);
    setState(kServiceStopped);
    saveStatus();
}

void Service::saveStatus() {
    if (!saveServiceStatus(this))
        writeLog(nullptr, kLogError, "%s: o estado STATUS não pôde ser gravado no registro", instanceName_.c_str());
}

void Service::fillInfo(ServiceInfo& info) {
    info.instance = instanceName_;
    info.service = typeName();
    info.port = RcString();
    info.status = serviceStateText(state());
    info.hasGroupConfig = groupParams() != nullptr;
    info.oid = RcString();
    info.allowMultipleInstances = allowMultiple_;
}
