/*
 * Stores VPN records under a test registry root with RegistrySerializerCrypto and reads them back.
 * saveAt opens the subkey with both open flags true, calls setMode and requires both the save and
 * its commit to succeed; loadFrom opens it with both flags false and loads. The tests check the
 * key layout a record takes: each list element gets its own subkey, named by its key row or
 * numbered when there is none. Password rows are not stored as given, and each round trip must
 * leave differingFields empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "support/SmallRecordCases.h"
#include "vpn/records/VpnRecords.h"

namespace {

RcString rc(const std::string& s) { return RcString(s.c_str()); }

// ASSERT_* here returns only from this helper, so the calling test goes on after a failure.
void saveAt(TestRegistryRoot& t, const std::string& sub, ParamLoader& record) {
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs(sub)), true, true)) << sub;
    RegistrySerializerCrypto s(&key);
    s.setMode();
    ASSERT_TRUE(s.save(record, false)) << sub;
    ASSERT_TRUE(s.lastCommitSucceeded()) << sub;
}

void loadFrom(TestRegistryRoot& t, const std::string& sub, ParamLoader& record) {
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs(sub)), false, false)) << sub;
    RegistrySerializerCrypto s(&key);
    ASSERT_TRUE(s.load(record)) << sub;
}

}  // namespace

TEST(VpnRecordsInRegistry, InterfaceListHasOneSubkeyPerInterfaceNamedByLabel) {
    TestRegistryRoot t;
    NetworkInterfaceList l;
    for (const char* label : {"Ethernet", "Wi-Fi"}) {
        NetworkInterface* i = l.list.add();
        i->label = label;
        i->ips.add()->address = 0x0101A8C0;
        i->ifConfig.add()->gw = 0x0101A8C0;
        i->dunPassword = "pw";
        i->mac[0] = 0x52;
    }
    saveAt(t, "ifs", l);
    // The subkeys under LIST are the labels, NetworkInterface's key row. The unkeyed IPS list
    // numbers its one element 0000.
    EXPECT_EQ(t.subkeys("ifs\\LIST"), (std::vector<std::string>{"Ethernet", "Wi-Fi"}));
    EXPECT_EQ(t.subkeys("ifs\\LIST\\Wi-Fi\\IPS"), (std::vector<std::string>{"0000"}));
    EXPECT_NE(t.getString("ifs\\LIST\\Wi-Fi", "DUN_PASSWORD"), "pw");  // scrambled
    NetworkInterfaceList back;
    loadFrom(t, "ifs", back);
    EXPECT_EQ(testsupport::differingFields(l, back), std::vector<std::string>());
}

TEST(VpnRecordsInRegistry, ClientRecordRoundTripsWithItsPasswordScrambled) {
    TestRegistryRoot t;
    VpnSslClientParams p;
    p.server = "vpn.exemplo.com.br";
    p.port = 8443;
    p.userName = "joana";
    p.password = "s3nha";
    p.isGateway = true;
    p.localIf = 0x0001A8C0;
    p.localMask = 0x00FFFFFF;
    p.localRoutes.add()->address = 0x0000000A;
    p.localRoutes.add()->address = 0x000010AC;
    saveAt(t, "c", p);
    // Two route entries give the numbered subkeys 0000 and 0001.
    EXPECT_EQ(t.subkeys("c\\LOCAL_ROUTES"), (std::vector<std::string>{"0000", "0001"}));
    const std::string stored = t.getString("c", "PASSWORD");
    EXPECT_FALSE(stored.empty());
    // The stored password begins with 'x' rather than with its plain text.
    EXPECT_EQ(stored[0], 'x');
    // PORT is stored as a DWORD and reads back as 8443.
    EXPECT_EQ(t.getDword("c", "PORT", nullptr), 8443u);
    VpnSslClientParams back;
    loadFrom(t, "c", back);
    EXPECT_EQ(testsupport::differingFields(p, back), std::vector<std::string>());
}
