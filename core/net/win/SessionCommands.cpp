// The SESSION commands of the management protocol.
#include <cstdlib>

#include "core/net/win/SessionTable.h"
#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "core/service/ServiceTexts.h"
#include "core/service/win/ServiceCommands.h"
#include "core/text/AsciiCase.h"

// Matches the command word without regard to ASCII case; an unknown word returns false with an
// empty errorText.
bool handleSessionCommand(const char* command, ParamSerializer* serializer, RcString& errorText) {
    const char* word = command ? command : "";
    if (equalsAsciiNoCase(word, "LIST_SESSIONS")) {
        SessionList list;
        listSessions(list);
        return saveReply(serializer, list) || failWith(errorText, "Não foi possível listar as sessões");
    }
    if (equalsAsciiNoCase(word, "LIST_CONNECTIONS")) {
        StringParam request;
        uint32_t minimum = 0;
        // The optional argument is the least value handed to appendConnectionInfo for each
        // connection; it is read as decimal, so "42x" gives 42 and "abc" gives 0.
        if (loadOptionalArgument(serializer, request))
            minimum = static_cast<uint32_t>(std::strtoul(request.value.c_str(), nullptr, 10));
        ConnectionList list;
        // A null service walks the connections of every service in every session.
        forEachSessionConnection(nullptr, [&](Connection& c) { appendConnectionInfo(c, minimum, list); });
        return saveReply(serializer, list) || failWith(errorText, "Não foi possível listar as conexões");
    }
    if (equalsAsciiNoCase(word, "DEL_CONNECTION")) {
        IntParam request;
        if (!loadArgument(serializer, request, errorText, kTextBadCommandParams)) return false;
        // Closes every connection whose id, taken as a signed 32-bit value, equals the argument;
        // when none matches, the command still returns true.
        forEachSessionConnection(nullptr, [&](Connection& c) {
            if (static_cast<int32_t>(c.id()) == request.value) c.close();
        });
        return true;
    }
    if (equalsAsciiNoCase(word, "GET_USER_BY_IP")) {
        IpParam request;
        if (!loadArgument(serializer, request, errorText, kTextBadCommandParams)) return false;
        StringParam user(getUserByIp(request.value));
        if (saveReply(serializer, user)) return true;
        // A reply that cannot be saved returns false with an empty errorText.
        errorText.clear();
        return false;
    }
    if (equalsAsciiNoCase(word, "LOGOFF_IP")) {
        LogoffParams request;
        if (!loadArgument(serializer, request, errorText, kTextBadCommandParams)) return false;
        // Makes the sessions of this address and user anonymous and closes their connections.
        logoffIp(request.ip, request.user.c_str());
        return true;
    }
    errorText.clear();
    return false;
}
