/*
 * Finds the service's group settings that apply to a user. The group name comes from the user's
 * GROUP_OVERIDE entry for the service's instance, else from GROUP or each membership in turn. The
 * first entry found, ALLOWED and accepted by the connection, is copied under the service's group
 * lock.
 */
#include "management/userbase/win/UserGroupParams.h"

#include <mutex>
#include <vector>

#include "core/service/win/BaseConnection.h"
#include "core/service/win/Service.h"

namespace {
bool tryGroup(const RcString& name, BaseConnection* connection, Service& service, GroupParams& out) {
    ParamList<GroupParams>* groups = service.groupParams();
    if (!groups || name.isEmpty()) return false;
    // Held only for the look-up and the copy, so `out` is a private copy afterwards.
    std::lock_guard<CriticalSection> hold(service.groupLock());
    GroupParams* entry = groups->find(name.c_str());
    if (!entry || !entry->allowed) return false;
    if (connection && !connection->acceptsGroup(*entry)) return false;
    out.copyFieldsFrom(*entry);
    return true;
}

RcString groupForService(const UserInfo& user, const RcString& instance, const RcString& fallback) {
    for (int i = 0; i < user.groupOveride.count(); ++i) {
        const GroupOveride* o = user.groupOveride[i];
        // The first override for the instance wins for every membership. Example: memberships A
        // and B with an override to G both try G.
        if (o->instance == instance) return o->group;
    }
    return fallback;
}
}  // namespace

bool getUserGroupParams(const UserInfo& user, BaseConnection* connection, Service* service, GroupParams& out) {
    if (!service && connection) service = connection->service();
    if (!service) return false;
    // With no memberships only GROUP, or its override, is tried.
    if (user.memberships.empty())
        return tryGroup(groupForService(user, service->instanceName(), user.group), connection, *service, out);
    for (const RcString& m : user.memberships)
        if (tryGroup(groupForService(user, service->instanceName(), m), connection, *service, out)) return true;
    return false;
}
