#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tray/mainwin/ConnectionStatus.h"
#include "vpn/records/VpnRecords.h"

namespace {

struct StatusCase {
    const char* status;
    int32_t state;
    const char* text;
    const char* ip;
    uint32_t flags;   // with SAVE_PASS true
};

TEST(ConnectionStatus, EveryStatusAndConnectionState) {
    const StatusCase cases[] = {
        {"RUNNING", 0, "Aguardando", "", 3},
        {"RUNNING", 1, "Contactando servidor", "", 3},
        {"RUNNING", 2, "Verificando certificado", "", 3},
        {"RUNNING", 3, "Autenticando", "", 3},
        {"RUNNING", 4, "Conectado", "10.8.0.2", 3},
        {"RUNNING", 5, "Servidor indisponível", "", 3},
        {"RUNNING", 6, "Certificado inválido", "", 3},
        {"RUNNING", 7, "Erro de comunicação", "", 3},
        {"RUNNING", 8, "Acesso negado", "", 3},
        {"RUNNING", 9, "Testando a conexão..", "10.8.0.2", 3},
        {"RUNNING", 10, "Conectividade limitada", "10.8.0.2", 3},
        {"RUNNING", 11, "", "", 3},
        {"RUNNING", -1, "", "", 3},
        {"STOPPED", 4, "Desconectado", "", 2},
        {"", 4, "Desconectado", "", 2},
        {"ERROR", 4, "Erro", "", 2},
    };
    for (const StatusCase& c : cases) {
        VpnSslClientParams p;
        p.status = c.status;
        p.connState = c.state;
        p.connIpv4 = 0x0200080a;   // 10.8.0.2
        ConnectionStatus s = connectionStatus(p);
        EXPECT_STREQ(c.text, s.status.c_str()) << c.status << " " << c.state;
        EXPECT_STREQ(c.ip, s.ip.c_str()) << c.status << " " << c.state;
        EXPECT_EQ(c.flags, connectionFlags(p)) << c.status;
    }
    VpnSslClientParams unsaved;
    unsaved.savePass = false;
    EXPECT_EQ(0u, connectionFlags(unsaved));
}

TEST(ConnectionStatus, TipNamesTheFirstConnectedRowOnly) {
    EXPECT_STREQ("DEVEL\r\nDesconectado", trayTipText("DEVEL", {}).c_str());
    EXPECT_STREQ("DEVEL\r\nDesconectado",
                 trayTipText("DEVEL", {{RcString("Aguardando"), RcString()},
                                       {RcString("Testando a conexão.."), RcString("10.0.0.9")}})
                     .c_str());
    EXPECT_STREQ("Corvane VPN 5.2\r\nConectado IP=10.0.0.2",
                 trayTipText("Corvane VPN 5.2", {{RcString("Desconectado"), RcString()},
                                                 {RcString("Conectado"), RcString("10.0.0.2")},
                                                 {RcString("Conectado"), RcString("10.0.0.3")}})
                     .c_str());
}

TEST(ConnectionStatus, TitleFromTheVersionLinesFirstWord) {
    EXPECT_STREQ("Corvane VPN 5.2.1", trayTitle("5.2.1 build 77\r\n").c_str());
    EXPECT_STREQ("Corvane VPN 5.2.1", trayTitle("  \t5.2.1\tx").c_str());
    EXPECT_STREQ("Corvane VPN 6", trayTitle("6").c_str());
    EXPECT_STREQ("DEVEL", trayTitle("").c_str());
    EXPECT_STREQ("DEVEL", trayTitle(" \r\n").c_str());
}

TEST(ConnectionStatus, VersionLineIsReadUpTo198Characters) {
    const std::string path = "tray_version_test.cfg";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs((std::string(250, 'v') + "\nsecond\n").c_str(), f);
    std::fclose(f);
    RcString line;
    ASSERT_TRUE(readTrayVersionLine(path.c_str(), line));
    EXPECT_EQ(198, line.length());
    std::remove(path.c_str());
    EXPECT_FALSE(readTrayVersionLine(path.c_str(), line));
    EXPECT_TRUE(line.isEmpty());
}

}  // namespace
