#include "tray/mainwin/ConnectionStatus.h"

#include <cstdio>
#include <cstring>

#include "core/codec/DottedAddress.h"
#include "core/records/StateCodes.h"
#include "vpn/records/VpnRecords.h"

namespace {

struct StateRow {
    ConnState state;
    const char* status;
    bool showsAddress;
};

constexpr StateRow kStates[] = {
    {kConnIdle, "Aguardando", false},
    {kConnConnecting, "Contactando servidor", false},
    {kConnVerifyingCertificate, "Verificando certificado", false},
    {kConnLoggingIn, "Autenticando", false},
    {kConnUp, "Conectado", true},
    {kConnServerUnreachable, "Servidor indisponível", false},
    {kConnTlsError, "Certificado inválido", false},
    {kConnCommunicationError, "Erro de comunicação", false},
    {kConnAccessDenied, "Acesso negado", false},
    {kConnTesting, "Testando a conexão..", true},
    {kConnLimited, "Conectividade limitada", true},
    {kConnConfigurationError, "", false},   // shown like a state the tray does not know
};
static_assert(sizeof kStates / sizeof kStates[0] == kConnStateCount, "one row per connection state");

constexpr bool rowsFollowTheStates() {
    for (int i = 0; i < kConnStateCount; ++i)
        if (kStates[i].state != i) return false;
    return true;
}
static_assert(rowsFollowTheStates(), "row i holds state i");

const StateRow* stateRow(int32_t state) {
    if (state < 0 || state >= kConnStateCount) return nullptr;
    return &kStates[state];
}

}  // namespace

const char* connStateText(int32_t state) {
    const StateRow* row = stateRow(state);
    return row ? row->status : "";
}

ConnectionStatus connectionStatus(const VpnSslClientParams& params) {
    ConnectionStatus out;
    if (params.status == "RUNNING") {
        if (const StateRow* row = stateRow(params.connState)) {
            out.status = row->status;
            if (row->showsAddress) {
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
