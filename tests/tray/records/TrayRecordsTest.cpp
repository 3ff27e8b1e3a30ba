/*
 * Checks the tray's record types: the tag each record reports, its field rows and its defaults.
 * fieldNames flattens the row tables a record inherits into one string, base rows first. The last
 * test writes a client that holds a gateway list to StringSerializer text, then reads it back with
 * the kTray rules. Equal text shows that the trip loses nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records/StringSerializer.h"
#include "tray/records/TrayRecords.h"

namespace {

// Walks from the record's own table up its base chain and puts each table's names in front of what
// is already collected, so base rows come first. Example: a base with "A B" and a derived table
// with "C" give "A B C".
std::string fieldNames(const ParamLoader& r) {
    std::string out;
    for (const FieldTable* t = &r.fieldTable(); t; t = t->base) {
        std::string part;
        for (int i = 0; i < t->count; ++i) part += (i ? " " : "") + std::string(t->rows[i].name);
        out = part + (out.empty() ? "" : " " + out);
    }
    return out;
}

TEST(TrayRecords, VpnClientRowsAndDefaults) {
    VpnClientParams c;
    EXPECT_STREQ("VPN_CLIENT", c.tag());
    EXPECT_EQ("SERVICE STATUS AUTO_START LOGFILE LOGSIZE LOGVERBOSITY MAX_REQUESTS "
              "PORT CONN_STATE SAVE_PASS USE_PROXY PROXY_IP PROXY_PORT GATE_INFO",
              fieldNames(c));
    EXPECT_EQ(nullptr, c.keyField());
    EXPECT_EQ(1, c.autoStart);
    EXPECT_EQ(1, c.logVerbosity);
    EXPECT_EQ(444, c.port);
    EXPECT_FALSE(c.savePass);
    EXPECT_EQ(8080, c.proxyPort);
    EXPECT_EQ(0u, c.proxyIp);
}

TEST(TrayRecords, VpnGatewayRows) {
    VpnGateway g;
    EXPECT_STREQ("VPN_GATEWAY", g.tag());
    EXPECT_EQ("IS_SERVER IS_GATEWAY LM_BROADCAST ALLOW_ACCESS REQUEST_ACCESS MASK_SOURCE "
              "LOCAL_NET LOCAL_MASK SERVER_NAME USERNAME PASSWORD",
              fieldNames(g));
    EXPECT_EQ(nullptr, g.keyField());
    EXPECT_EQ(kFieldSecret, g.findField("PASSWORD")->type);
}

// Exercises a nested list (gateInfo) and a secret row (password) through the tray text reader.
// Serializing `back` again and comparing the text checks every row at once, not just the fields
// set here.
TEST(TrayRecords, VpnClientReadsFromTheDeleteReplyText) {
    VpnClientParams c;
    c.service = "VPNSSL_CLIENT";
    c.port = 8443;
    VpnGateway* g = c.gateInfo.add();
    g->serverName = "gw";
    g->password = "p";
    g->localNet = 0x0001a8c0;
    RcString text = StringSerializer::toText(c);
    VpnClientParams back;
    StringSerializer reader(text, StringSerializer::ReadRules::kTray);
    ASSERT_TRUE(reader.load(back));
    EXPECT_EQ(std::string(text.c_str()), StringSerializer::toText(back).c_str());
}

}  // namespace
