/*
 * Tests getUserGroupParams, which chooses the GroupParams for a user from a service's group list,
 * either from the service passed in or from the one a connection names. A GroupOveride for the
 * service's instance wins, then the user's group, then the memberships. An entry only counts if it
 * is allowed. GroupService supplies an instance name and a list, and PickyConnection refuses one
 * group by name.
 */
#include <gtest/gtest.h>

#include "core/service/win/BaseConnection.h"
#include "core/service/win/Service.h"
#include "management/userbase/win/UserGroupParams.h"

namespace {

class GroupService : public Service {
public:
    // This instance name is what GroupOveride.instance must equal for an override to apply.
    GroupService() : Service(true, false) { setInstanceName(RcString("vpn1")); }
    const char* typeName() const override { return "TEST_GROUPS"; }
    ParamList<GroupParams>* groupParams() override { return &groups; }
    void add(const char* name, bool allowed) {
        GroupParams* g = groups.add();
        g->group = name;
        g->allowed = allowed;
    }
    ParamList<GroupParams> groups;
};

class PickyConnection : public BaseConnection {
public:
    explicit PickyConnection(Service* s, const char* refused) : BaseConnection(s), refused_(refused) {}
    SocketEndpoint remoteAddress() const override { return SocketEndpoint(); }
    SocketEndpoint localAddress() const override { return SocketEndpoint(); }
    // An empty name refuses no group that has a name.
    bool acceptsGroup(const GroupParams& entry) override { return entry.group != refused_; }
    ~PickyConnection() override = default;

private:
    const char* refused_;
};

TEST(UserGroupParams, OverrideThenGroupThenMembershipsAndOnlyAllowedEntries) {
    GroupService service;
    service.add("Vendas", true);
    service.add("Suporte", true);
    service.add("Bloqueado", false);
    UserInfo u;
    u.group = "Vendas";
    GroupParams out;
    ASSERT_TRUE(getUserGroupParams(u, nullptr, &service, out));
    EXPECT_EQ(out.group, "Vendas");

    GroupOveride* o = u.groupOveride.add();
    o->instance = "vpn1";
    o->group = "Suporte";
    ASSERT_TRUE(getUserGroupParams(u, nullptr, &service, out));
    EXPECT_EQ(out.group, "Suporte");
    o->group = "Bloqueado";
    // An override that points at a disallowed entry fails outright. It does not fall back to the
    // user's own group "Vendas".
    EXPECT_FALSE(getUserGroupParams(u, nullptr, &service, out));
    o->instance = "other";

    UserInfo m;
    m.group = "Nenhum";
    // "Nenhum" is not in the list. The memberships are then tried in order: "Bloqueado" is
    // disallowed and skipped, so "Suporte" is chosen ahead of "Vendas".
    m.memberships = {RcString("Bloqueado"), RcString("Suporte"), RcString("Vendas")};
    ASSERT_TRUE(getUserGroupParams(m, nullptr, &service, out));
    EXPECT_EQ(out.group, "Suporte");
}

TEST(UserGroupParams, TheConnectionDecidesAndNamesTheService) {
    GroupService service;
    service.add("Vendas", true);
    UserInfo u;
    u.group = "Vendas";
    GroupParams out;
    auto* refusing = new PickyConnection(&service, "Vendas");
    // The service is null here, so the list comes from the service the connection was built with.
    EXPECT_FALSE(getUserGroupParams(u, refusing, nullptr, out));
    auto* accepting = new PickyConnection(&service, "");
    EXPECT_TRUE(getUserGroupParams(u, accepting, nullptr, out));
    // These connections are released with destroy() rather than delete.
    refusing->destroy();
    accepting->destroy();
    // With no connection and no service there is no list to search, so the call fails.
    EXPECT_FALSE(getUserGroupParams(u, nullptr, nullptr, out));
}

}  // namespace
