/*
 * Checks the VPN record types' field tables and their text form: each record's tag, row names and
 * order, key row, defaults and copying, plus a round trip from StringSerializer::toText back
 * through load. names lists a record's rows in table order via testsupport::rowsOf, textOf renders
 * the record as text, and namesInOrder checks that the text carries those rows in that order.
 * differingFields compares two records row by row, so a round trip or copy passes when it names no
 * row. The last test covers unusableClientField, which names one unusable field of a client record
 * and hands back its message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/records/StringSerializer.h"
#include "support/SmallRecordCases.h"
#include "vpn/records/VpnRecords.h"

namespace {

// toText returns an RcString; its c_str is copied into a std::string so the tests can use find.
std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

// Whether `text` names the given elements in this order (each by its name attribute).
bool namesInOrder(const std::string& text, const std::vector<std::string>& names) {
    // Each search starts one past the previous match, so a name counts only if it appears after
    // the one before it. For example, {SERVICE, STATUS} fails if STATUS appears only before
    // SERVICE.
    size_t at = 0;
    for (const std::string& n : names) {
        // The leading space and both quotes match a whole attribute, so LOCAL_IF cannot match
        // inside another name or inside a value.
        const size_t found = text.find(" name=\"" + n + "\"", at);
        if (found == std::string::npos) return false;
        at = found + 1;
    }
    return true;
}

std::vector<std::string> names(const ParamLoader& r) {
    std::vector<std::string> out;
    // Rows come in table order, which the tests compare as whole vectors.
    for (const FieldDesc* row : testsupport::rowsOf(r)) out.push_back(row->name);
    return out;
}

}  // namespace

TEST(VpnRecords, ClientRecordListsTheServiceRowsThenItsOwnInTableOrder) {
    VpnSslClientParams p;
    EXPECT_STREQ(p.tag(), "VPNSSL_CLIENT");
    // The first seven names are the service rows; the rest are the client's own.
    const std::vector<std::string> expected = {
        "SERVICE", "STATUS", "AUTO_START", "LOGFILE", "LOGSIZE", "LOGVERBOSITY", "MAX_REQUESTS",
        "SERVER", "PORT", "USERNAME", "PASSWORD", "SAVE_PASS", "IS_GATEWAY", "CONN_STATE",
        "CONN_IPV4", "USE_PROXY", "PROXY_IP", "PROXY_PORT", "LOCAL_IF", "LOCAL_MASK", "LOCAL_ROUTES"};
    EXPECT_EQ(names(p), expected);
    p.localRoutes.add()->address = 0x0000000A;
    p.localRoutes.add()->address = 0x0000A8C0;
    const std::string text = textOf(p);
    EXPECT_TRUE(namesInOrder(text, expected)) << text;
    // List rows nest one NET_AND_MASK element per entry, with lines ending in CRLF.
    EXPECT_NE(text.find("<list name=\"LOCAL_ROUTES\">\r\n<NET_AND_MASK>\r\n <ip name=\"ADDRESS\">10.0.0.0</ip>"),
              std::string::npos) << text;
    EXPECT_EQ(p.keyField(), nullptr);
}

TEST(VpnRecords, NewClientRecordHasItsDefaults) {
    VpnSslClientParams p, blank;
    EXPECT_EQ(std::string(p.service.c_str()), "VPNSSL_CLIENT");
    EXPECT_EQ(p.autoStart, 1);
    EXPECT_EQ(p.logVerbosity, 1);
    EXPECT_EQ(p.port, 444);
    EXPECT_TRUE(p.savePass);
    EXPECT_EQ(p.testServerPort, 8000);
    // Everything else empty or 0.
    blank.service = "";
    blank.autoStart = 0;
    blank.logVerbosity = 0;
    blank.port = 0;
    blank.savePass = false;
    // With the five defaulted rows cleared in blank, differingFields names exactly those five, so
    // every other row starts empty or 0. testServerPort has no row in the table, so it is never
    // compared.
    std::vector<std::string> differ = testsupport::differingFields(p, blank);
    EXPECT_EQ(differ, (std::vector<std::string>{"SERVICE", "AUTO_START", "LOGVERBOSITY", "PORT", "SAVE_PASS"}));
    EXPECT_EQ(blank.status.length(), 0);
    EXPECT_EQ(blank.maxRequests, 0);
}

// One case per record: its tag, its rows in order, and the name of its key row or null. Only
// NETWORK_INTERFACE has a key, LABEL.
TEST(VpnRecords, TablesOfTheSmallerRecords) {
    struct Case {
        std::unique_ptr<ParamLoader> record;
        const char* tag;
        std::vector<std::string> fields;
        const char* key;
    };
    Case cases[] = {
        {std::make_unique<NetworkAndMask>(), "NET_AND_MASK", {"ADDRESS", "MASK"}, nullptr},
        {std::make_unique<VpnIpConfig>(), "VPN_IPCONF",
         {"GATEWAY", "LOCAL_IP", "LOCAL_MASK", "REMOTE_IP", "REMOTE_MASK"}, nullptr},
        {std::make_unique<Ipv4Config>(), "IPV4_IFACE_CONFIG", {"ADDRESS", "MASK", "GW", "DNS1", "DNS2", "DNS3"}, nullptr},
        {std::make_unique<NetworkInterface>(), "NETWORK_INTERFACE",
         {"LABEL", "UGLY_NAME", "PRETTY_NAME", "MAC", "MEDIA_TYPE", "IPS", "MTU", "TYPE", "DEFAULT_IP",
          "ISENABLED", "IS_PHYS_ENABLED", "ISFAULTY", "UWEIGHT", "EWEIGHT", "INRATE", "OUTRATE",
          "DUN_USERNAME", "DUN_PASSWORD", "USE_DUN", "DUN_AFTERDIALCMD", "DISABLE_INTERFACE_TEST",
          "SLAVE_IF", "IF_CONFIG", "IP_PROTOCOL", "DNS_PROTOCOL", "ENABLE_NAT"},
         "LABEL"},
        {std::make_unique<NetworkInterfaceList>(), "NETWORK_INTERFACE_LIST", {"LIST"}, nullptr},
    };
    for (Case& c : cases) {
        EXPECT_STREQ(c.record->tag(), c.tag);
        EXPECT_EQ(names(*c.record), c.fields) << c.tag;
        if (c.key)
            EXPECT_STREQ(c.record->keyField()->name, c.key);
        else
            EXPECT_EQ(c.record->keyField(), nullptr) << c.tag;
    }
}

TEST(VpnRecords, InterfaceDefaultsAndCopy) {
    NetworkInterface a;
    EXPECT_EQ(a.type, 1);
    EXPECT_TRUE(a.isEnabled);
    EXPECT_TRUE(a.isPhysEnabled);
    EXPECT_EQ(a.uWeight, 1000);
    EXPECT_EQ(a.inRate, 1000);
    EXPECT_EQ(a.outRate, 300);
    EXPECT_EQ(a.ipProtocol, 1);
    EXPECT_EQ(a.dnsProtocol, 1);
    // interfaceIndex starts at -1. Neither it nor description has a row, as the text check below
    // shows, yet assignment still copies both.
    EXPECT_EQ(a.interfaceIndex, -1);
    a.label = "eth0";
    a.mac[5] = 7;
    a.ips.add()->address = 0x0100000A;
    a.ifConfig.add()->dns2 = 0x08080808;
    a.dunPassword = "segredo";
    a.interfaceIndex = 12;
    a.description = "Intel(R) PRO/1000";
    NetworkInterface b;
    b = a;
    // No row differs after assignment, nested lists included.
    EXPECT_EQ(testsupport::differingFields(a, b), std::vector<std::string>());
    EXPECT_EQ(b.interfaceIndex, 12);
    EXPECT_EQ(b.description, "Intel(R) PRO/1000");
    EXPECT_EQ(textOf(a).find("Intel"), std::string::npos);   // not in the record text
    EXPECT_NE(b.ips[0], a.ips[0]);  // own copies of the elements
    // Copy construction gives the same result as assignment.
    NetworkInterface c(a);
    EXPECT_EQ(testsupport::differingFields(a, c), std::vector<std::string>());
}

TEST(VpnRecords, IpConfigRoundTripsThroughTheRecordText) {
    VpnIpConfig a;
    a.gateway = true;
    a.localIp = 0x0100000A;
    a.localMask = 0x00FFFFFF;
    a.remoteIp = 0x0A00000A;
    a.remoteMask = 0xFFFFFFFF;
    const std::string text = textOf(a);
    EXPECT_NE(text.find("10.0.0.1"), std::string::npos) << text;
    VpnIpConfig b;
    StringSerializer reader(RcString(text.c_str()));
    ASSERT_TRUE(reader.load(b));
    EXPECT_EQ(testsupport::differingFields(a, b), std::vector<std::string>());
}

TEST(VpnRecords, ClientRecordTextCarriesThePasswordInClearAndNotTheTestServerPort) {
    VpnSslClientParams p;
    p.password = "s3nha";
    // A testServerPort of 0 is not carried by the text, so the loaded record keeps the default
    // 8000, while differingFields still finds no differing row.
    p.testServerPort = 0;
    p.server = "vpn.exemplo.com.br";
    const std::string text = textOf(p);
    // The password is written as plain element content.
    EXPECT_NE(text.find(">s3nha<"), std::string::npos) << text;
    VpnSslClientParams back;
    StringSerializer reader(RcString(text.c_str()));
    ASSERT_TRUE(reader.load(back));
    EXPECT_EQ(testsupport::differingFields(p, back), std::vector<std::string>());
    EXPECT_EQ(back.testServerPort, 8000);
}

TEST(VpnRecords, ServerRecordListsTheTcpServiceRowsThenItsOwn) {
    VpnSslServerParams p;
    EXPECT_STREQ(p.tag(), "VPNSSL_SERVER");
    EXPECT_EQ(std::string(p.service.c_str()), "VPNSSL_SERVER");
    EXPECT_EQ(p.port, 444);
    std::vector<std::string> all = names(p);
    const std::vector<std::string> own = {"CERT_CN", "LOCAL_IF", "LOCAL_MASK", "MASK_SOURCE", "REM_START_IP",
                                          "NUM_REM_IP", "LOCAL_ROUTES", "ALGORITHMS"};
    // The server's own eight rows come last. They follow the TCP service rows, which begin with
    // SERVICE and include PORT.
    ASSERT_GT(all.size(), own.size());
    EXPECT_EQ(std::vector<std::string>(all.end() - own.size(), all.end()), own);
    EXPECT_EQ(all[0], "SERVICE");
    EXPECT_EQ(std::find(all.begin(), all.end(), "PORT") < all.end() - own.size(), true);
    // A list entry in each list and a plain count are set, so the round trip covers nested lists
    // as well as plain rows.
    p.algorithms.add()->value = "RC4";
    p.localRoutes.add()->address = 0x000010AC;
    p.numRemIp = 3;
    const std::string text = textOf(p);
    VpnSslServerParams back;
    StringSerializer reader(RcString(text.c_str()));
    ASSERT_TRUE(reader.load(back));
    EXPECT_EQ(testsupport::differingFields(p, back), std::vector<std::string>());
}

TEST(VpnRecords, ClientRecordWithoutAUsablePortOrServerNamesTheField) {
    struct Case {
        const char* server;
        int32_t port;
        const char* field;   // null: usable
        const char* text;
    };
    // Ports 1 and 65535 are the inclusive ends; 0, negatives and anything above 65535 name PORT.
    // An empty server names SERVER, but with port 0 as well PORT is reported, so the port is
    // checked first.
    const Case cases[] = {
        {"vpn.exemplo", 444, nullptr, nullptr},
        {"vpn.exemplo", 1, nullptr, nullptr},
        {"vpn.exemplo", 65535, nullptr, nullptr},
        {"vpn.exemplo", 0, "PORT", "Porta inválida (deve ser entre 1 e 65535)"},
        {"vpn.exemplo", -1, "PORT", "Porta inválida (deve ser entre 1 e 65535)"},
        {"vpn.exemplo", 65536, "PORT", "Porta inválida (deve ser entre 1 e 65535)"},
        {"vpn.exemplo", 70000, "PORT", "Porta inválida (deve ser entre 1 e 65535)"},
        {"", 444, "SERVER", "Servidor inválido (deve ser informado)"},
        {"", 0, "PORT", "Porta inválida (deve ser entre 1 e 65535)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + ":" + std::to_string(c.port));
        VpnSslClientParams p;
        p.server = c.server;
        p.port = c.port;
        // text is read only when a field is named.
        const char* text = nullptr;
        const char* field = unusableClientField(p, &text);
        if (!c.field) {
            EXPECT_EQ(nullptr, field);
            continue;
        }
        ASSERT_NE(nullptr, field);
        EXPECT_STREQ(c.field, field);
        EXPECT_STREQ(c.text, text);
    }
}
