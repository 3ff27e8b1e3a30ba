/*
 * Defines the tags and field tables that map the record fields to their row names for HTTPSRV_EXT,
 * HTTPSRV_ALIAS and HTTPSRV. It also gives the installed config's extension lookup.
 */
#include "management/httpsrv/HttpsrvRecords.h"

#include "core/text/AsciiCase.h"

const char* const HttpExtension::kTag = "HTTPSRV_EXT";
static const FieldDesc kExtensionRows[] = {
    cvField<kFieldKey, &HttpExtension::extension>("EXTENSION"),
    cvField<kFieldString, &HttpExtension::handler>("HANDLER"),
    cvField<kFieldInt, &HttpExtension::fastCgiMaxThreads>("FASTCGI_MAXTHREADS"),
};
const FieldTable HttpExtension::kFieldTable = makeFieldTable(kExtensionRows);

const char* const HttpAlias::kTag = "HTTPSRV_ALIAS";
static const FieldDesc kAliasRows[] = {
    cvField<kFieldKey, &HttpAlias::alias>("ALIAS"),
    cvField<kFieldString, &HttpAlias::directory>("DIRECTORY"),
    cvField<kFieldBool, &HttpAlias::enableLogAdm>("ENABLE_LOGADM"),
};
const FieldTable HttpAlias::kFieldTable = makeFieldTable(kAliasRows);

const char* const HttpsrvParams::kTag = "HTTPSRV";
static const FieldDesc kHttpsrvRows[] = {
    cvField<kFieldString, &HttpsrvParams::docroot>("DOCROOT"),
    cvField<kFieldList, &HttpsrvParams::extensions>("EXTENSIONS"),
    cvField<kFieldList, &HttpsrvParams::aliases>("ALIASES"),
};
// The second argument chains the TCP service table, so its rows come before DOCROOT, EXTENSIONS
// and ALIASES.
const FieldTable HttpsrvParams::kFieldTable = makeFieldTable(kHttpsrvRows, &ServiceTcpParams::kFieldTable);

HttpsrvParams::HttpsrvParams() {
    // The constructor sets the default service name and port 80, which loaded rows may replace.
    service = "HTTPSRV";
    port = kDefaultPort;
}

// A linear scan where the lengths must match exactly, so ".ph" never matches ".php". The extension
// needs no terminator, only length bytes, and the first match in list order wins.
HandlerInfo* HttpsrvConfig::findHandler(const char* extension, int length) const {
    for (int i = 0; i < handlers.count(); ++i) {
        HandlerInfo* h = handlers[i];
        if (h->extension.length() != length) continue;
        const char* e = h->extension.c_str();
        int k = 0;
        while (k < length && asciiLower(e[k]) == asciiLower(extension[k])) ++k;
        if (k == length) return h;
    }
    return nullptr;
}
