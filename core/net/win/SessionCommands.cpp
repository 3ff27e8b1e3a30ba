// The SESSION commands of the management protocol.
#include <cstdlib>

#include "core/net/win/SessionTable.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "core/service/ServiceTexts.h"
#include "core/service/win/ServiceCommands.h"
#include "core/text/AsciiCase.h"

namespace {

bool fail(RcString& text, const char* message) {
    text = message;
    return false;
}

bool load(ParamSerializer* serializer, ParamLoader& record) { return serializer && serializer->load(record); }
bool reply(ParamSerializer* serializer, ParamLoader& record) { return serializer && serializer->save(record, true); }

}  // namespace

bool handleSessionCommand(const char* command, ParamSerializer* serializer, RcString& errorText) {
    const char* word = command ? command : "";
    if (equalsAsciiNoCase(word, "LIST_SESSIONS")) {
        SessionList list;
        listSessions(list);
        return reply(serializer, list) || fail(errorText, "Não foi possível listar as sessões");
    }
    if (equalsAsciiNoCase(word, "LIST_CONNECTIONS")) {
        StringParam request;
        uint32_t minimum = 0;
        if (load(serializer, request)) minimum = static_cast<uint32_t>(std::strtoul(request.value.c_str(), nullptr, 10));
        ConnectionList list;
        forEachSessionConnection(nullptr, [&](Connection& c) { appendConnectionInfo(c, minimum, list); });
        return reply(serializer, list) || fail(errorText, "Não foi possível listar as conexões");
    }
    if (equalsAsciiNoCase(word, "DEL_CONNECTION")) {
        IntParam request;
        if (!load(serializer, request)) return fail(errorText, kTextBadCommandParams);
        forEachSessionConnection(nullptr, [&](Connection& c) {
            if (static_cast<int32_t>(c.id()) == request.value) c.close();
        });
        return true;
    }
    if (equalsAsciiNoCase(word, "GET_USER_BY_IP")) {
        IpParam request;
        if (!load(serializer, request)) return fail(errorText, kTextBadCommandParams);
        StringParam user(getUserByIp(request.value));
        if (reply(serializer, user)) return true;
        errorText.clear();
        return false;
    }
    if (equalsAsciiNoCase(word, "LOGOFF_IP")) {
        LogoffParams request;
        if (!load(serializer, request)) return fail(errorText, kTextBadCommandParams);
        logoffIp(request.ip, request.user.c_str());
        return true;
    }
    errorText.clear();
    return false;
}
