/*
 * Reads the service program's command-line words: the argument that selects service mode, the
 * verbs, and the mode and port of a console server run. It also builds the binary path the service
 * is registered with and the texts of its event-log entries. Every word comparison ignores the
 * case of ASCII letters.
 */
#include "core/service/CommandLine.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "core/app/ServerMode.h"
#include "core/text/AsciiCase.h"

const char* const kServiceName = "CorvaneVPN";
const char* const kServiceDisplayName = "Corvane VPN ";
const char* const kDispatchName = "Corvane VPN";
const char* const kUnknownServerModeText = "Server mode desconhecido";
const char* const kBadServerPortText = "porta de servico invalida";


bool selectsServiceMode(const char* argument) {
    if (!argument) return false;
    // Only spaces are dropped, one character at a time, so a selector padded or split by spaces
    // still matches; tabs stay and make it fail.
    RcString squeezed;
    for (const char* p = argument; *p; ++p) {
        if (*p != ' ') {
            char c[2] = {*p, 0};
            squeezed += c;
        }
    }
    return equalsAsciiNoCase(squeezed.c_str(), kServiceName);
}

Verb parseVerb(const char* argument) {
    static const struct {
        const char* word;
        Verb verb;
    } kVerbs[] = {
        {"install", Verb::Install},     {"uninstall", Verb::Uninstall},
        {"startnow", Verb::StartNow},   {"start", Verb::Start},
        {"autostart", Verb::AutoStart}, {"manualstart", Verb::ManualStart},
        {"stop", Verb::Stop},           {"verify", Verb::Verify},
    };
    if (!argument) return Verb::Unknown;
    for (const auto& v : kVerbs) {
        if (equalsAsciiNoCase(argument, v.word)) return v.verb;
    }
    return Verb::Unknown;
}

// Skips leading whitespace, takes one optional sign, then reads digits up to the first non-digit;
// null, empty or non-numeric text gives 0.
int leadingInt(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // Holding the running value at INT_MAX+1 keeps long digit runs from overflowing long long
        // and still lets "-2147483648" reach INT_MIN exactly; "99999999999" becomes INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

ServerArgs parseServerArgs(const char* modeWord, const char* portText) {
    ServerArgs r;
    if (modeWord && equalsAsciiNoCase(modeWord, "proxy")) {
        r.mode = kServerModeProxy;
    } else if (modeWord && equalsAsciiNoCase(modeWord, "mail")) {
        r.mode = kServerModeMail;
    } else {
        r.error = kUnknownServerModeText;
        return r;
    }
    // As atoi reads it, "443abc" gives 443 and is accepted, while "0", "-5" and "70000" are
    // refused.
    const int port = leadingInt(portText);
    if (port < 1 || port > 65535) {
        r.error = kBadServerPortText;
        return r;
    }
    r.port = port;
    r.ok = true;
    return r;
}

RcString serviceBinaryPath(const char* programPath) {
    RcString path;
    // A null program path still gives a pair of empty quotes before the service name.
    path.format("\"%s\" %s", programPath ? programPath : "", kServiceName);
    return path;
}

RcString eventHeaderText(const char* source, bool isError, long errorCode, const char* systemText) {
    RcString text;
    if (isError) {
        text.format("%s error: %ld (%s)", source ? source : "", errorCode, systemText ? systemText : "");
    } else {
        text.format("%s information:", source ? source : "");
    }
    return text;
}

RcString cutSystemMessage(const char* text) {
    if (!text) return RcString();
    // strnlen stops at 63, so a longer message is cut there even without a carriage return.
    size_t n = strnlen(text, 63);
    const char* cr = static_cast<const char*>(std::memchr(text, '\r', n));
    if (cr) n = static_cast<size_t>(cr - text);
    // A message that starts with a carriage return gives the empty text.
    return n ? RcString(text, static_cast<int>(n)) : RcString();
}
