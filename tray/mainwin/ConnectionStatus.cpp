#include "tray/mainwin/ConnectionStatus.h"

#include <cstdio>
#include <cstring>

#include "core/codec/DottedAddress.h"
#include "vpn/records/VpnRecords.h"

namespace {

struct StateRow {
    const char* status;
    bool showsAddress;
};

// CONN_STATE 0 .. 10 of a running VPN client.
const StateRow kStates[] = {
    {"Aguardando", false},
    {"Contactando servidor", false},
    {"Verificando certificado", false},
    {"Autenticando", false},
    {"Conectado", true},
    {"Servidor indisponível", false},
    {"Certificado inválido", false},
    {"Erro de comunicação", false},
    {"Acesso negado", false},
    {"Testando a conexão..", true},
    {"Conectividade limitada", true},
};

}  // namespace

const char* connStateText(int32_t state) {
    if (state < 0 || state >= static_cast<int32_t>(sizeof kStates / sizeof kStates[0])) return "";
    return kStates[state].status;
}

ConnectionStatus connectionStatus(const VpnSslClientParams& params) {
    ConnectionStatus out;
    if (params.status == "RUNNING") {
        const int32_t state = params.connState;
        if (state >= 0 && state < static_cast<int32_t>(sizeof kStates / sizeof kStates[0])) {
            out.status = kStates[state].status;
            if (kStates[state].showsAddress) {
                char text[16];
                formatDottedAddress(params.connIpv4, text);
                out.ip = text;
            }
        }
    } else if (params.status == "ERROR") {
        out.status = "Erro";
    } else {
        out.status = "Desconectado";
    }
    return out;
}

uint32_t connectionFlags(const VpnSslClientParams& params) {
    uint32_t flags = 0;
    if (params.status == "RUNNING") flags |= kRowRunning;
    if (params.savePass) flags |= kRowPasswordSaved;
    return flags;
}

RcString trayTipText(const char* title, const std::vector<ConnectionStatus>& rows) {
    RcString tip;
    for (const ConnectionStatus& row : rows) {
        if (row.status == "Conectado") {
            tip.format("%s\r\nConectado IP=%s", title, row.ip.c_str());
            return tip;
        }
    }
    tip.format("%s\r\nDesconectado", title);
    return tip;
}

RcString trayTitle(const char* versionLine) {
    const char* p = versionLine ? versionLine : "";
    while (*p && std::strchr(" \t\r\n", *p)) ++p;
    size_t n = std::strcspn(p, " \t\r\n");
    if (n == 0) return RcString("DEVEL");
    RcString title("Corvane VPN ");
    title.append(p, static_cast<int>(n));
    return title;
}

bool readTrayVersionLine(const char* path, RcString& line) {
    line.clear();
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char buf[199];
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (got) line = buf;
    return true;
}
