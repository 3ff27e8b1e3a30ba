// The group settings of a service that apply to a user (the VPN server asks it at login).
#pragma once

#include "core/service/ServiceRecords.h"
#include "management/userbase/UserRecords.h"

class BaseConnection;
class Service;

// The service (default: the connection's owner) keeps per-group settings; the group that
// applies is the GROUP of the user's GROUP_OVERIDE entry for the service's instance, else
// the user's GROUP (with memberships: each in turn). The entry counts only when its
// ALLOWED is set and the connection (when given) accepts it. A copy in `out`; false when
// no entry applies.
bool getUserGroupParams(const UserInfo& user, BaseConnection* connection, Service* service, GroupParams& out);
