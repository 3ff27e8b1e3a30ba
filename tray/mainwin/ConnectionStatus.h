// What the main window shows of a VPN client instance: the status and address texts from
// its VPNSSL_CLIENT record, the row flags, the notification-area tip, and the program title
// from the version file's first line.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/RcString.h"

class VpnSslClientParams;

// Row flags (the list row's data word).
constexpr uint32_t kRowRunning = 1;     // STATUS "RUNNING"
constexpr uint32_t kRowPasswordSaved = 2;

struct ConnectionStatus {
    RcString status;   // Status column
    RcString ip;       // IP column
};

// By STATUS and, for a running instance, by CONN_STATE.
ConnectionStatus connectionStatus(const VpnSslClientParams& params);
uint32_t connectionFlags(const VpnSslClientParams& params);

// The status text of a running instance in that state (empty for an unknown state).
const char* connStateText(int32_t state);

// The tip: "<title>\r\nConectado IP=<ip>" for the first connected row, else
// "<title>\r\nDesconectado". `rows` holds each row's status and address in list order.
RcString trayTipText(const char* title, const std::vector<ConnectionStatus>& rows);

// The title: "Corvane VPN " and the first word of the version line (blank, tab, CR and LF
// end it); "DEVEL" when there is no line or no word in it.
RcString trayTitle(const char* versionLine);
// The version file's first line as the tray reads it (at most 198 characters); false
// when the file cannot be read.
bool readTrayVersionLine(const char* path, RcString& line);
