// The NETWORK commands of the management protocol. Each change edits a snapshot of the
// current configuration and saves it, under the command lock from the snapshot to the
// announcement.
#include <cstring>

#include "core/app/win/CommandLock.h"
#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/net/win/NetworkConfigStore.h"
#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"

namespace {

const char* const kTextBadConfig = "Parâmetros de configuração inválidos\n";
const char* const kTextBadParams = "Parâmetros inválidos";
const char* const kTextNoNetwork = "Rede inexistente";
const char* const kTextInternalRule = "Regras internas de firewall não podem ser alteradas";
const char* const kTextNoRule = "Regra de firewall inexistente";
const char* const kTextNoAddressList = "Não foi possível gerar a lista de endereços";
const char* const kTextUnknown = "Comando não reconhecido";
// A change that is in force but could not be stored: it would be lost at the next start.
const char* const kTextNetworkNotSaved = "Não foi possível gravar a configuração de rede";

// A snapshot released unless it was handed to the save.
struct Snapshot {
    NetworkParams* p = snapshotNetworkParams();
    ~Snapshot() {
        if (p) delete p;
    }
    NetworkParams* operator->() { return p; }
    // Installs the snapshot; false when it is in force but was not stored.
    [[nodiscard]] bool save() {
        NetworkParams* saved = p;
        p = nullptr;
        return saveInstalled(saved);
    }
    static bool saveInstalled(NetworkParams* saved) {
        saved->addRef();   // held across the save
        const bool stored = saveNetworkParams(saved, true);
        saved->release();
        return stored;
    }
};

// The reply of a change: the change is in force either way.
bool changeReply(bool stored, RcString& text) { return stored || failWith(text, kTextNetworkNotSaved); }

bool replyCurrent(ParamSerializer* serializer, RcString& text) {
    NetworkParams* current = nullptr;
    acquireNetworkParams(current);
    NetworkParams empty;
    const bool ok = saveReply(serializer, current ? *current : empty);
    releaseNetworkParams(current);
    return ok || failWith(text, kTextUnknown);
}

bool setConfig(ParamSerializer* serializer, RcString& text) {
    auto* fresh = new NetworkParams();
    if (!loadArgument(serializer, *fresh, text, kTextBadConfig)) {
        delete fresh;
        return false;
    }
    NetworkParams* current = nullptr;
    acquireNetworkParams(current);
    if (current) {
        fresh->netList.copyFrom(current->netList);
        fresh->fwRules.copyFrom(current->fwRules);
    } else {
        fresh->netList.clear();
        fresh->fwRules.clear();
    }
    releaseNetworkParams(current);
    return changeReply(Snapshot::saveInstalled(fresh), text);
}

bool listNetworks(ParamSerializer* serializer, RcString& text) {
    NetworkParamsRef current;
    StringListParam names;
    if (current)
        for (int i = 0; i < current->netList.count(); ++i)
            if (current->netList[i]->control == NetworkAddress::kNamed)
                names.strings.add()->value = current->netList[i]->name;
    names.strings.add()->value = "$EXTERN$";
    return saveReply(serializer, names) || failWith(text, kTextUnknown);
}

bool listAllowedNetworks(ParamSerializer* serializer, RcString& text) {
    NetworkParamsRef current;
    NetworkAddressList list;
    if (current)
        for (int i = 0; i < current->netList.count(); ++i)
            if (current->netList[i]->control != NetworkAddress::kDenied) *list.netList.add() = *current->netList[i];
    NetworkAddress* outside = list.netList.add();
    outside->name = "$EXTERN$";
    outside->control = NetworkAddress::kNamed;
    return saveReply(serializer, list) || failWith(text, kTextUnknown);
}

bool getNetwork(ParamSerializer* serializer, RcString& text) {
    StringParam name;
    if (!loadArgument(serializer, name, text, kTextBadParams)) return false;
    NetworkParamsRef current;
    const NetworkAddress* entry = current ? current->netList.find(name.value.c_str()) : nullptr;
    if (!entry) return failWith(text, kTextNoNetwork);
    NetworkAddress copy = *entry;
    return saveReply(serializer, copy) || failWith(text, kTextUnknown);
}

bool setNetwork(ParamSerializer* serializer, RcString& text) {
    NetworkAddress request;
    if (!loadArgument(serializer, request, text, kTextBadParams)) return false;
    Snapshot snapshot;
    NetworkAddress* entry = snapshot->netList.find(request.name.c_str());
    if (!entry) entry = snapshot->netList.add();
    *entry = request;
    sortNetworkList(snapshot->netList);
    return changeReply(snapshot.save(), text);
}

bool delNetwork(ParamSerializer* serializer, RcString& text) {
    StringParam name;
    if (!loadArgument(serializer, name, text, kTextBadParams)) return false;
    Snapshot snapshot;
    NetworkAddress* entry = snapshot->netList.find(name.value.c_str());
    if (!entry) return failWith(text, kTextNoNetwork);
    writeLog(nullptr, kLogInfo, "%s: Liberando regra para o IP %s (%s)", entry->creator.c_str(),
             ipToString(entry->address).c_str(), entry->comment.c_str());
    snapshot->netList.remove(entry);
    delete entry;
    return changeReply(snapshot.save(), text);
}

bool setFirewallRule(ParamSerializer* serializer, RcString& text) {
    FirewallRule request;
    if (!loadArgument(serializer, request, text, kTextBadParams)) return false;
    if (static_cast<uint32_t>(request.id) > kLastProtocolRulePosition) return failWith(text, kTextBadParams);
    Snapshot snapshot;
    FirewallRule* rule;
    if (request.id >= snapshot->fwRules.count()) {
        request.id = snapshot->fwRules.count();
        rule = snapshot->fwRules.add();
    } else {
        rule = snapshot->fwRules[request.id];
    }
    *rule = request;
    rule->remoteIp &= rule->remoteMask;
    return changeReply(snapshot.save(), text);
}

bool delFirewallRule(ParamSerializer* serializer, RcString& text) {
    IntParam position;
    if (!loadArgument(serializer, position, text, kTextBadParams)) return false;
    if (position.value < 0) return failWith(text, kTextBadParams);
    if (static_cast<uint32_t>(position.value) > kLastProtocolRulePosition) return failWith(text, kTextInternalRule);
    Snapshot snapshot;
    if (position.value >= snapshot->fwRules.count()) return failWith(text, kTextNoRule);
    FirewallRule* rule = snapshot->fwRules[position.value];
    snapshot->fwRules.remove(rule);
    delete rule;
    // A rule's ID is its position: the rules after the removed one move up.
    for (int i = position.value; i < snapshot->fwRules.count(); ++i) snapshot->fwRules[i]->id = i;
    return changeReply(snapshot.save(), text);
}

bool getAddressList(ParamSerializer* serializer, RcString& text) {
    NetworkAddressList list;
    if (!listLocalAddresses(list.netList)) return failWith(text, kTextNoAddressList);
    return saveReply(serializer, list) || failWith(text, kTextNoAddressList);
}

}  // namespace

bool handleNetworkCommand(const char* command, ParamSerializer* serializer, RcString& errorText) {
    const char* word = command ? command : "";
    auto is = [word](const char* name) { return std::strcmp(word, name) == 0; };
    std::lock_guard<CriticalSection> guard(commandLock());
    if (is("SET_CONFIG")) return setConfig(serializer, errorText);
    if (is("GET_CONFIG") || is("LIST_NETWORKS_PARAMS")) return replyCurrent(serializer, errorText);
    if (is("LIST_NETWORKS")) return listNetworks(serializer, errorText);
    if (is("LIST_ALLOWED_NETWORKS")) return listAllowedNetworks(serializer, errorText);
    if (is("GET_NETWORK")) return getNetwork(serializer, errorText);
    if (is("SET_NETWORK")) return setNetwork(serializer, errorText);
    if (is("DEL_NETWORK")) return delNetwork(serializer, errorText);
    if (is("SET_FWRULE")) return setFirewallRule(serializer, errorText);
    if (is("DEL_FWRULE")) return delFirewallRule(serializer, errorText);
    if (is("LIST_FWRULES") || is("GET_FWRULE")) return true;
    if (is("GET_IPLIST")) return getAddressList(serializer, errorText);
    return failWith(errorText, kTextUnknown);
}
