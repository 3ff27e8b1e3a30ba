/*
 * Dispatches the management command words of a service instance and of the SERVICES target to
 * handlers that read a request record from the serializer, act on the instance, its group list or
 * its connections, and write a reply record back. Each handler reports failure by returning false
 * with `text` set. Service::command tries its words in a fixed order and passes the rest to
 * commandGroup and commandConnections, which say through `handled` whether they took the word.
 * handleServicesCommand creates instances per factory row and runs each new one's configuration
 * through that same SET_CONFIG path before it joins the running list.
 */
#include "core/service/win/ServiceCommands.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/codec/DottedAddress.h"
#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceNaming.h"
#include "core/service/win/RunningServices.h"
#include "core/service/win/Service.h"
#include "core/text/AsciiCase.h"

namespace {

// Command words match without regard to ASCII case, so "set_config" picks the same branch as
// "SET_CONFIG".
bool is(const char* name, const char* word) { return equalsAsciiNoCase(name, word); }

// Releases a counted parameter record at the end of a scope.
struct ParamsRef {
    // May be null; the destructor then does nothing, so a handler can wrap a failed createParams
    // and still return early.
    ServiceParams* p;
    ~ParamsRef() {
        if (p) p->release();
    }
};

// SET_CONFIG (store true) and RESTORE_CONFIG (store false): builds a fresh record, fills it from
// the request when a serializer is given, and hands it to the service. Only the stored path runs
// acceptNewParams first and writes the record out; RESTORE_CONFIG applies it and returns true
// without touching `text`. Without a serializer the record keeps the values createParams gave it.
bool configCommand(Service& service, bool store, ParamSerializer* serializer, RcString& text) {
    ParamsRef fresh{service.createParams()};
    if (!fresh.p) return failWith(text, kTextUnknownCommand);
    if (serializer && !serializer->load(*fresh.p)) return failWith(text, kTextBadStructure);
    // Set after loading, so the request cannot put another type name into the record.
    fresh.p->service = service.typeName();
    if (store && !service.acceptNewParams(*fresh.p, text)) return false;
    if (!service.setParams(fresh.p, text)) return false;
    if (!store) return true;
    // The save comes after setParams, so a failed save leaves the new values in force but reports
    // them as not saved.
    if (!saveServiceParams(&service, *fresh.p)) return failWith(text, kTextConfigNotSaved);
    text = kTextConfigChanged;
    return true;
}

// GET_CONFIG: the status text goes onto a copy, so the instance's own record is left as it is. No
// current record, a failed copy or a failed reply all report unknown command.
bool getConfig(Service& service, ParamSerializer* serializer, RcString& text) {
    ServiceParams* current = service.params();
    ParamsRef copy{current ? service.createParams() : nullptr};
    if (!copy.p || !copy.p->copyFieldsFrom(*current)) return failWith(text, kTextUnknownCommand);
    copy.p->status = serviceStateText(service.state());
    if (!saveReply(serializer, *copy.p)) return failWith(text, kTextUnknownCommand);
    return true;
}

bool replyInfo(Service& service, ParamSerializer* serializer, RcString& text) {
    ServiceInfo info;
    service.fillInfo(info);
    return saveReply(serializer, info) || failWith(text, kTextUnknownCommand);
}

// DELETE works only for services that allow several instances. The service is stopped first and
// stays stopped when a later step fails. On true the object has been destroyed, so the caller must
// not touch it afterwards.
bool deleteCommand(Service* service, RcString& text) {
    if (!service->allowMultiple()) return failWith(text, kTextSingleInstanceNotDeleted);
    service->stop();
    if (!drainConnections({service})) return failWith(text, kTextConnectionsStillAlive);
    if (!deleteServiceInstance(service)) return failWith(text, kTextServiceKeyNotDeleted);
    delete service;
    text = kTextServiceDeleted;
    return true;
}

// LIST_CONNECTIONS: the optional argument is a decimal minimum for the last traffic time. A
// missing argument, or text strtoul cannot read, gives 0 and lists every connection; "120" keeps
// only those whose last time is at least 120.
bool listConnections(Service& service, ParamSerializer* serializer, RcString& text) {
    StringParam request;
    uint32_t minimum = 0;
    if (loadOptionalArgument(serializer, request))
        minimum = static_cast<uint32_t>(std::strtoul(request.value.c_str(), nullptr, 10));
    ConnectionList list;
    service.connections().forEach([&](BaseConnection& c) { appendConnectionInfo(c, minimum, list); });
    return saveReply(serializer, list) || failWith(text, kTextUnknownCommand);
}

// DEL_CONNECTION: closes the first connection whose id, read as signed 32-bit, equals the
// argument; `closed` makes the walk skip the rest. A missing argument or no match returns false
// with the bad-parameters text.
bool delConnection(Service& service, ParamSerializer* serializer, RcString& text) {
    IntParam request;
    bool closed = false;
    if (loadOptionalArgument(serializer, request)) {
        service.connections().forEach([&](BaseConnection& c) {
            if (closed || static_cast<int32_t>(c.id()) != request.value) return;
            c.close();
            closed = true;
        });
    }
    if (!closed) text = kTextBadCommandParams;
    return closed;
}

// ADD_TO_LOG: writes the caller's message into this service's log at the level given in the
// request's `type`, after the service type, the current thread id, the dotted address and the
// user.
bool addToLog(Service& service, ParamSerializer* serializer, RcString& text) {
    AddToLogParams request;
    if (!loadArgument(serializer, request, text, kTextBadCommandParams)) return false;
    char ip[16];
    formatDottedAddress(request.ip, ip);
    writeLog(&service.log(), request.type, "%s[%d]: %s %s %s", service.typeName(),
             static_cast<int>(::GetCurrentThreadId()), ip, request.user.c_str(),
             request.message.c_str());
    return true;
}

}  // namespace

// Reads the last traffic time and both byte counts in one call and adds a record only when the
// time reaches the minimum; with a minimum of 0 nothing is dropped, since `last` is unsigned.
// Times and byte counts are cast to int32_t for the record.
void appendConnectionInfo(BaseConnection& c, uint32_t minimumTime, ConnectionList& list) {
    uint32_t last = 0;
    uint64_t in = 0, out = 0;
    c.traffic(last, in, out);
    if (last < minimumTime) return;
    ConnectionInfo* info = list.connections.add();
    const SocketEndpoint remote = c.remoteAddress();
    const SocketEndpoint local = c.localAddress();
    info->id = static_cast<int32_t>(c.id());
    info->ipFrom = remote.address;
    info->portFrom = remote.port;
    info->ipTo = local.address;
    info->portTo = local.port;
    c.interfaceWords(info->ifFrom, info->ifTo);
    info->startTime = static_cast<int32_t>(c.creationTime());
    info->lastTime = static_cast<int32_t>(last);
    info->svcName = c.typeName();
    info->userName = c.userName();
    info->dpiProtoName = c.name();
    info->bytesIn = static_cast<int32_t>(in);
    info->bytesOut = static_cast<int32_t>(out);
}

// --- group commands ---

bool Service::commandGroup(const char* name, ParamSerializer* serializer, RcString& text, bool& handled) {
    // Set up front and cleared only at the end, so every matched branch, failing or not, counts as
    // handled.
    handled = true;
    ParamList<GroupParams>* groups = groupParams();
    if (is(name, "GET_GROUP_CONFIG")) {
        StringParam request;
        // The argument is read before the group-support check, so a bad request reports bad
        // parameters even where groups are unsupported.
        if (!loadArgument(serializer, request, text, kTextBadConfigParams)) return false;
        if (!groups) return failWith(text, kTextNoGroupConfig);
        std::lock_guard<CriticalSection> guard(groupLock_);
        GroupParams fallback;
        GroupParams* entry = groups->find(request.value.c_str());
        // An unknown group is answered with a default record carrying only the requested name, not
        // with an error.
        if (!entry) {
            fallback.group = request.value;
            entry = &fallback;
        }
        return saveReply(serializer, *entry) || failWith(text, kTextUnknownCommand);
    }
    if (is(name, "SET_GROUP_CONFIG") || is(name, "RESTORE_GROUP_CONFIG")) {
        if (!groups) return failWith(text, kTextGroupsUnsupported);
        GroupParams* saved = nullptr;
        {
            std::lock_guard<CriticalSection> guard(groupLock_);
            // The new entry joins the list before it is loaded, so each failure below must take it
            // out again and delete it.
            GroupParams* fresh = groups->add();
            const bool loaded = loadArgument(serializer, *fresh, text, kTextBadGroupParams);
            if (!loaded || fresh->group.isEmpty()) {
                // When loading failed, loadArgument's text stays; only a loaded record with an
                // empty name gets the enter-name text.
                if (loaded) text = kTextEnterGroupName;
                groups->remove(fresh);
                delete fresh;
                return false;
            }
            // The replication version is the current time in seconds.
            fresh->repVersion = static_cast<int32_t>(std::time(nullptr));
            // The new entry is already in the list, so the lookup finds either an older entry of
            // that name or the new entry itself.
            GroupParams* first = groups->find(fresh->group.c_str());
            if (first->repHost != 0) {
                text = kTextClusterMastersOnly;
                groups->remove(fresh);
                delete fresh;
                return false;
            }
            groupChanged(*fresh);
            // An older entry is replaced: taken from the list, then kept for 2000 ms before it is
            // freed.
            if (first != fresh) {
                groups->remove(first);
                servicePause(2000);   // readers of the old entry finish with it
                delete first;
            }
            saved = fresh;
            // RESTORE_GROUP_CONFIG applies the record without saving it.
            if (is(name, "RESTORE_GROUP_CONFIG")) return true;
            // The save below runs under the lock too, so the entry cannot go meanwhile.
            if (!saveGroupParams(this, *saved)) return failWith(text, kTextConfigNotSaved);
        }
        return true;
    }
    if (is(name, "LIST_ALLOWED_GROUPS")) {
        if (!groups) return failWith(text, kTextGroupsUnsupported);
        StringListParam allowed;
        {
            std::lock_guard<CriticalSection> guard(groupLock_);
            // Names are collected under the lock; the reply is written after the lock is released.
            for (int i = 0; i < groups->count(); ++i)
                if ((*groups)[i]->allowed) allowed.strings.add()->value = (*groups)[i]->group;
        }
        return saveReply(serializer, allowed) || failWith(text, kTextUnknownCommand);
    }
    if (is(name, "SET_GROUP_STATE")) {
        if (!groups) return failWith(text, kTextGroupsUnsupported);
        GroupParams request;
        request.allowed = true;   // when the request leaves it out
        if (!loadArgument(serializer, request, text, kTextBadCommandParams)) return false;
        if (request.group.isEmpty()) return failWith(text, kTextBadCommandParams);
        std::lock_guard<CriticalSection> guard(groupLock_);
        GroupParams* entry = groups->find(request.group.c_str());
        // An existing entry just takes the new flag. A missing group is added only when it is
        // being allowed; disabling an unknown group stores nothing, yet still reports the disabled
        // state and returns true.
        if (entry) {
            entry->allowed = request.allowed;
        } else if (request.allowed) {
            entry = groups->add();
            entry->group = request.group;
            entry->allowed = true;
        }
        // The state text is set before saving, so a failed save replaces it with the not-saved
        // text.
        text.format(kTextGroupState, request.group.c_str(), request.allowed ? kTextGroupEnabled : kTextGroupDisabled);
        if (entry && !saveGroupParams(this, *entry)) return failWith(text, kTextConfigNotSaved);
        return true;
    }
    handled = false;
    return false;
}

bool Service::commandConnections(const char* name, ParamSerializer* serializer, RcString& text, bool& handled) {
    handled = true;
    if (is(name, "LIST_CONNECTIONS")) return listConnections(*this, serializer, text);
    if (is(name, "DEL_CONNECTION")) return delConnection(*this, serializer, text);
    handled = false;
    return false;
}

bool Service::command(const char* name, ParamSerializer* serializer, RcString& text) {
    // A null word becomes empty, matches no branch and ends in unknown command.
    if (!name) name = "";
    if (is(name, "SET_CONFIG")) return configCommand(*this, true, serializer, text);
    if (is(name, "RESTORE_CONFIG")) return configCommand(*this, false, serializer, text);
    if (is(name, "GET_CONFIG")) return getConfig(*this, serializer, text);
    bool handled = false;
    // Group words are tried before the rest; when commandGroup took the word its result stands,
    // success or not.
    const bool groupResult = commandGroup(name, serializer, text, handled);
    if (handled) return groupResult;
    if (is(name, "GET_INFO")) return replyInfo(*this, serializer, text);
    if (is(name, "DELETE")) return deleteCommand(this, text);
    if (is(name, "START")) {
        // START on a running service only replies with its info.
        if (state() == kServiceRunning) return replyInfo(*this, serializer, text);
        start();
        const bool running = state() == kServiceRunning;
        RcString replyText;
        // The reply uses its own text, so a failed reply cannot hide whether the start worked;
        // true only when the service runs and the reply was written.
        const bool written = replyInfo(*this, serializer, replyText);
        text = running ? kTextServiceStarted : kTextServiceStartFailed;
        return running && written;
    }
    if (is(name, "STOP")) {
        // STOP on a stopped service still replies and succeeds, without the stopped text.
        const bool wasRunning = state() == kServiceRunning;
        if (wasRunning) stop();
        if (!replyInfo(*this, serializer, text)) return false;
        if (wasRunning) text = kTextServiceStopped;
        return true;
    }
    const bool connResult = commandConnections(name, serializer, text, handled);
    if (handled) return connResult;
    // GET_COUNTERS always fails, with the text cleared rather than set.
    if (is(name, "GET_COUNTERS")) {
        text = RcString();
        return false;
    }
    if (is(name, "ADD_TO_LOG")) return addToLog(*this, serializer, text);
    return failWith(text, kTextUnknownCommand);
}

// --- SERVICES ---

namespace {

// Instances marked hidden are left out.
bool listRunning(ParamSerializer* serializer) {
    ServiceList list;
    for (Service* s : runningServices())
        if (!s->hiddenFromList()) s->fillInfo(*list.services.add());
    return saveReply(serializer, list);
}

bool listInstalled(ParamSerializer* serializer) {
    ServiceList list;
    const ServiceFactoryTable& table = serviceFactoryTable();
    // One record per factory row, carrying only the type name.
    for (int i = 0; i < table.count(); ++i) list.services.add()->service = table.row(i).typeName;
    return saveReply(serializer, list);
}

// Runs the request through SET_CONFIG, which validates, applies and saves it; on failure the
// instance is deleted and SET_CONFIG's text is returned. A null instance gets the two-instances
// text.
bool createInstance(const ServiceFactoryRow& row, ParamSerializer* serializer, RcString& text) {
    Service* service = createServiceInstance(row, nullptr);
    if (!service) return failWith(text, kTextTwoInstances);
    if (!service->command("SET_CONFIG", serializer, text)) {
        delete service;
        return false;
    }
    appendService(service);
    if (service->params() && service->params()->autoStart != 0) service->start();
    // The reply's text is dropped; a failed reply reports unknown command, though the instance
    // stays created and listed.
    RcString ignored;
    return replyInfo(*service, serializer, ignored) || failWith(text, kTextUnknownCommand);
}

// GET_DEFAULTS: a throwaway instance exists only to produce the record its createParams gives.
bool getDefaults(const ServiceFactoryRow& row, ParamSerializer* serializer, RcString& text) {
    Service* service = createServiceInstance(row, nullptr);
    if (!service) return failWith(text, kTextTwoInstances);
    ParamsRef defaults{service->createParams()};
    const bool written = defaults.p && saveReply(serializer, *defaults.p);
    delete service;
    if (!written) text = kTextUnknownCommand;
    return written;
}

}  // namespace

bool handleServicesCommand(const char* name, ParamSerializer* serializer, RcString& text) {
    if (!name) name = "";
    if (is(name, "LIST_RUNNING")) return listRunning(serializer) || failWith(text, kTextUnknownCommand);
    if (is(name, "LIST_INSTALLED")) return listInstalled(serializer) || failWith(text, kTextUnknownCommand);
    if (is(name, "LIST_SMTP_NO_SSL")) {
        StringListParam none;   // no "SMTPSRV" type in this server
        return saveReply(serializer, none) || failWith(text, kTextUnknownCommand);
    }
    RcString typePart, commandPart;
    // Any other word is split into a type part and a sub-command, as in "<type>:CREATE"; only
    // CREATE and GET_DEFAULTS of a known type are handled.
    if (splitServicesWord(name, typePart, commandPart)) {
        if (const ServiceFactoryRow* row = serviceFactoryTable().find(typePart.c_str())) {
            if (is(commandPart.c_str(), "CREATE")) return createInstance(*row, serializer, text);
            if (is(commandPart.c_str(), "GET_DEFAULTS")) return getDefaults(*row, serializer, text);
        }
    }
    // An unknown type, an unknown sub-command or a word that does not split all end here, with the
    // whole word in the text.
    text.format(kTextUnknownServicesCommand, name);
    return false;
}
