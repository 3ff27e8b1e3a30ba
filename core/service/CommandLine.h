// The words of the service program's command line: the service name, the verbs and the
// server-mode arguments of a console run. Every word is compared without regard to the
// case of ASCII letters.
#pragma once

#include "core/text/RcString.h"

extern const char* const kServiceName;        // "CorvaneVPN": SCM key, event source
extern const char* const kServiceDisplayName; // "Corvane VPN " (one trailing blank)
extern const char* const kDispatchName;       // "Corvane VPN": the dispatcher's table entry

enum class Verb { Install, Uninstall, StartNow, Start, AutoStart, ManualStart, Stop, Verify, Unknown };

// True when the argument equals the service name once every blank is removed.
bool selectsServiceMode(const char* argument);
// The verb the argument names (blanks count: " install" is no verb).
Verb parseVerb(const char* argument);

// Outcome of the two-argument console run "<mode> <port>".
struct ServerArgs {
    bool ok = false;
    int mode = 0;                // kServerModeMail or kServerModeProxy when ok
    int port = 0;                // 1..65535 when ok
    const char* error = nullptr; // the line to print when not ok
};
extern const char* const kUnknownServerModeText;   // "Server mode desconhecido"
extern const char* const kBadServerPortText;       // "porta de servico invalida"

// "proxy" (mode 2) or "mail" (mode 1), then the decimal port (leading number, as atoi
// reads it). A port outside 1..65535 is refused.
ServerArgs parseServerArgs(const char* modeWord, const char* portText);

// Leading decimal number of the text as atoi reads it, saturated to the int range.
int leadingInt(const char* text);

// Binary path registered for the service: "\"<program path>\" <service name>".
RcString serviceBinaryPath(const char* programPath);

// First event string: "%s error: %d (%s)" or "%s information:".
RcString eventHeaderText(const char* source, bool isError, long errorCode, const char* systemText);
// The system's message text as the event shows it: at most 63 characters, cut at the first
// carriage return.
RcString cutSystemMessage(const char* text);
