// Service: the base of every service type. An instance has its parameters, its state
// (STOPPED, ERROR, RUNNING), its own log channel, its registry key below the configuration
// root (named as the instance), its live connections and, for types that keep them,
// per-group settings. Instances live in the running-service list (RunningServices.h) and
// answer the management commands through command() (ServiceCommands.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/IntrusiveList.h"
#include "core/log/Log.h"
#include "core/records/ParamList.h"
#include "core/service/ServiceRecords.h"
#include "core/service/ServiceTexts.h"
#include "core/service/win/BaseConnection.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

class ParamSerializer;

class Service {
public:
    // Timer of the hourly log-size check.
    static constexpr uint32_t kLogCheckTimer = 4097;
    static constexpr uint64_t kServiceLogRotateSize = 10000000ull;

    Service(bool allowMultiple, bool hiddenFromList);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    // Removes the instance's timers, releases the parameters, closes the log channel.
    virtual ~Service();

    // Installs new parameters (the type validates them first): takes a reference, opens the
    // log file LOGFILE with its size LOGSIZE, turns ERROR into STOPPED. False with the
    // error text when the type refuses them.
    virtual bool setParams(ServiceParams* params, RcString& errorText);
    // Asked by SET_CONFIG (and so by CREATE) before setParams: false with the error text
    // refuses a record the type could not run with. RESTORE_CONFIG does not ask, so that a
    // stored record comes back as it was. True in the base.
    virtual bool acceptNewParams(const ServiceParams& params, RcString& errorText) { return true; }
    // Told of a new or changed group entry (SET_GROUP_CONFIG); nothing in the base.
    virtual void groupChanged(GroupParams& entry) {}
    // Timer callback; kLogCheckTimer rotates the service log past 10,000,000 bytes.
    virtual void onTimer(uint32_t id);
    // Per-group settings: null for types that keep none.
    virtual ParamList<GroupParams>* groupParams() { return nullptr; }
    // Removes the group entry of that name with its registry key (under the group lock).
    virtual void removeGroup(const char* name);
    // A fresh parameter record of the type with its defaults (count 1), or null.
    virtual ServiceParams* createParams() { return nullptr; }
    // The installed parameters (null until the first setParams). Commands read them under
    // the command lock.
    ServiceParams* params() const { return params_; }
    // A reference of the caller's own on the installed parameters (null before the first
    // setParams), for threads that run outside the command lock: taken under the lock that
    // setParams installs a new record under, so that the record cannot be freed between the
    // read and the reference. The caller releases it.
    ServiceParams* acquireParams();
    // Tests: called by acquireParams between its read and its reference (null: none).
    static void setParamsReadHookForTests(void (*hook)(Service*));
    // The instance commands; false with the error text.
    virtual bool command(const char* name, ParamSerializer* serializer, RcString& errorText);
    virtual bool denyPrivilege(RcString& errorText);
    // Sets the hourly log timer, becomes RUNNING and saves STATUS.
    virtual void start();
    // Removes the instance's timers, becomes STOPPED and saves STATUS.
    virtual void stop();
    // The factory name of the concrete type.
    virtual const char* typeName() const = 0;
    // INSTANCE, SERVICE, STATUS, HAS_GROUP_CONFIG, ALLOW_MULTIPLE_INSTANCES; PORT is left
    // to the types that listen on one.
    virtual void fillInfo(ServiceInfo& info);
    virtual const char* snmpOid() { return nullptr; }

    const RcString& instanceName() const { return instanceName_; }
    void setInstanceName(const RcString& name) { instanceName_ = name; }
    bool allowMultiple() const { return allowMultiple_; }
    bool hiddenFromList() const { return hiddenFromList_; }
    int32_t state() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    LogChannel& log() { return log_; }
    CriticalSection& groupLock() { return groupLock_; }
    ServiceConnections& connections() { return connections_; }
    // Connections of this instance now alive (changed by the connections themselves).
    std::atomic<int32_t>& liveConnections() { return liveConnections_; }

    // Links in the running-service list (RunningServices.cpp keeps them).
    ListLinks<Service> runningLinks;

protected:
    // Mirrors the state in the registry's STATUS; a failed write is logged.
    void saveStatus();

private:
    bool commandGroup(const char* name, ParamSerializer* serializer, RcString& errorText, bool& handled);
    bool commandConnections(const char* name, ParamSerializer* serializer, RcString& errorText,
                            bool& handled);

    CriticalSection groupLock_;   // guards the group list of groupParams()
    CriticalSection paramsLock_;  // held while params_ changes and while acquireParams reads it
    ServiceParams* params_ = nullptr;
    std::atomic<int32_t> liveConnections_{0};
    RcString instanceName_;
    const bool allowMultiple_;
    const bool hiddenFromList_;
    std::atomic<int32_t> state_{kServiceStopped};
    LogChannel log_{true};          // every service posts its lines to the "LOG" queue
    ServiceConnections connections_;
};
