// The tray's registry form against the service's: same layout, written in place, read
// leniently.
#include <gtest/gtest.h>

#include <string>

#include "core/records/StringSerializer.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "tray/records/TrayRecords.h"
#include "tray/records/win/TrayRegistrySerializer.h"
#include "vpn/records/VpnRecords.h"

namespace {

RcString rc(const std::string& s) { return RcString(s.c_str()); }

// Sets most rows away from their defaults, including a non-ASCII user name byte, a password with a
// space and two route elements. Round-trip comparisons then cover text, boolean, address and list
// rows.
void fillClient(VpnSslClientParams& p) {
    p.server = "vpn.exemplo.com.br";
    p.port = 8443;
    p.userName = "jo\xe3o";
    p.password = "s3nh@ forte";
    p.useProxy = true;
    p.proxyIp = 0x0a01a8c0;
    p.proxyPort = 3128;
    for (uint32_t net : {0x0000000au, 0x0010a8c0u}) p.localRoutes.add()->address = net;
}

// Opens the key for writing and calls setMode before save. It returns false if the key cannot be
// opened, so a failed open and a failed save look the same to the caller.
template <class Serializer>
bool saveAt(const TestRegistryRoot& t, const std::string& sub, ParamLoader& r) {
    RegistryKey key;
    if (!key.open(rc(t.abs(sub)), true, true)) return false;
    Serializer s(&key);
    s.setMode();
    return s.save(r, false);
}

// Opens the key with both flags false, for reading only, then loads into `r`.
template <class Serializer>
bool loadAt(const TestRegistryRoot& t, const std::string& sub, ParamLoader& r) {
    RegistryKey key;
    if (!key.open(rc(t.abs(sub)), false, false)) return false;
    Serializer s(&key);
    return s.load(r);
}

// Compares two records row by row through their serialized text.
std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

TEST(TrayRegistrySerializer, TrayWritesWhatTheServiceReadsPasswordInClear) {
    TestRegistryRoot t;
    VpnSslClientParams written;
    fillClient(written);
    ASSERT_TRUE(saveAt<TrayRegistrySerializer>(t, "VPNSSL_CLIENT.1", written));
    // Stored scrambled.
    std::string stored = t.getString("VPNSSL_CLIENT.1", "PASSWORD");
    // The tray scrambles the password on write: the stored value starts with 'x' and holds none of
    // the clear text.
    EXPECT_EQ('x', stored[0]);
    EXPECT_EQ(std::string::npos, stored.find("s3nh@"));

    VpnSslClientParams byService;
    // A non-default port that the load must overwrite, so a match proves PORT was actually read.
    byService.port = 1;
    ASSERT_TRUE(loadAt<RegistrySerializerCrypto>(t, "VPNSSL_CLIENT.1", byService));
    EXPECT_STREQ("s3nh@ forte", byService.password.c_str());
    // The service's crypto reader recovers every row the tray wrote, including the password in
    // clear.
    EXPECT_EQ(textOf(written), textOf(byService));
}

TEST(TrayRegistrySerializer, TrayReadsWhatTheServiceWrites) {
    TestRegistryRoot t;
    VpnSslClientParams written;
    fillClient(written);
    ASSERT_TRUE(saveAt<RegistrySerializerCrypto>(t, "VPNSSL_CLIENT.2", written));
    VpnSslClientParams byTray;
    // The reverse direction: the tray reads what the service's serializer wrote and gets the same
    // record.
    ASSERT_TRUE(loadAt<TrayRegistrySerializer>(t, "VPNSSL_CLIENT.2", byTray));
    EXPECT_EQ(textOf(written), textOf(byTray));
}

TEST(TrayRegistrySerializer, ValueOfTheWrongTypeKeepsTheDefaultInTheTrayOnly) {
    TestRegistryRoot t;
    t.setString("c", "PORT", "8443");              // text for an integer row
    t.setString("c", "SAVE_PASS", "0");            // text for a boolean row
    t.setDword("c", "SERVER", 7);                  // number for a text row
    t.setDword("c", "PROXY_IP", 7);                // number for an address row
    t.setDword("c", "PROXY_PORT", 3128);           // right type: read
    VpnSslClientParams tray;
    tray.server = "antes";
    tray.proxyIp = 0x0100007f;
    ASSERT_TRUE(loadAt<TrayRegistrySerializer>(t, "c", tray));
    // The tray skips values of the wrong registry type. Port keeps its default 444 and savePass
    // keeps its default true, while server and proxyIp keep what was set before the load. Only
    // PROXY_PORT, a DWORD, is read.
    EXPECT_EQ(444, tray.port);
    EXPECT_TRUE(tray.savePass);
    EXPECT_STREQ("antes", tray.server.c_str());
    EXPECT_EQ(0x0100007fu, tray.proxyIp);
    EXPECT_EQ(3128, tray.proxyPort);

    VpnSslClientParams service;
    service.server = "antes";
    ASSERT_TRUE(loadAt<RegistrySerializerCrypto>(t, "c", service));
    // The service reader does not skip these rows; it leaves them zero, false and empty.
    EXPECT_EQ(0, service.port);
    EXPECT_FALSE(service.savePass);
    EXPECT_STREQ("", service.server.c_str());
}

TEST(TrayRegistrySerializer, WritesInPlaceKeepingOtherValuesAndRewritingLists) {
    TestRegistryRoot t;
    // An unknown value and a stray list element with a nested child are set up before the save.
    t.setString("c", "FOREIGN", "fica");
    t.createKey("c\\LOCAL_ROUTES\\0007\\deep");
    VpnSslClientParams p;
    fillClient(p);
    ASSERT_TRUE(saveAt<TrayRegistrySerializer>(t, "c", p));
    EXPECT_EQ("fica", t.getString("c", "FOREIGN"));
    // The save leaves values it doesn't know, but replaces the list's subkeys. The stray 0007
    // goes, nested child and all, and the elements are named by four-digit index.
    EXPECT_EQ((std::vector<std::string>{"0000", "0001"}), t.subkeys("c\\LOCAL_ROUTES"));
    // The list key's unnamed value: the list name, then each element's tag over it.
    EXPECT_EQ("NET_AND_MASK", t.getString("c\\LOCAL_ROUTES", nullptr));
    // Never a temporary sibling, even when asked to stage.
    EXPECT_FALSE(hasTemporaryKey(t.subkeys("")));
    EXPECT_EQ(0, RegistrySerializerCrypto::stagedInProgress());

    p.localRoutes.clear();
    p.localRoutes.add()->address = 0x01020304;
    ASSERT_TRUE(saveAt<TrayRegistrySerializer>(t, "c", p));
    EXPECT_EQ((std::vector<std::string>{"0000"}), t.subkeys("c\\LOCAL_ROUTES"));
    EXPECT_EQ("4.3.2.1", t.getString("c\\LOCAL_ROUTES\\0000", "ADDRESS"));
}

TEST(TrayRegistrySerializer, VpnClientWithGatewaysRoundTrips) {
    TestRegistryRoot t;
    VpnClientParams c;
    c.service = "VPNSSL_CLIENT";
    for (const char* name : {"gw1", "gw2"}) {
        VpnGateway* g = c.gateInfo.add();
        g->serverName = name;
        g->password = "segredo";
        g->allowAccess = true;
    }
    ASSERT_TRUE(saveAt<TrayRegistrySerializer>(t, "v", c));
    // Passwords inside list elements are scrambled too, not only the ones on top-level rows.
    EXPECT_NE("segredo", t.getString("v\\GATE_INFO\\0001", "PASSWORD"));
    VpnClientParams back;
    ASSERT_TRUE(loadAt<TrayRegistrySerializer>(t, "v", back));
    EXPECT_EQ(textOf(c), textOf(back));
}

TEST(TrayRegistrySerializer, SubkeyNamedLikeAPlainFieldFailsTheLoad) {
    TestRegistryRoot t;
    // A subkey whose name matches a plain field makes the whole load return false.
    t.createKey("c\\SERVER");
    VpnSslClientParams p;
    EXPECT_FALSE(loadAt<TrayRegistrySerializer>(t, "c", p));
}

TEST(TrayRegistrySerializer, RefusedAddressWriteFailsTheSave) {
    TestRegistryRoot t;
    // Makes every write to PROXY_IP fail. The save must then return false rather than skip that
    // row.
    RegistryFaultsOff faultsOff;
    RegistryFaults::failValueWrites("PROXY_IP");
    VpnSslClientParams p;
    fillClient(p);
    EXPECT_FALSE(saveAt<TrayRegistrySerializer>(t, "c", p));
}

}  // namespace
