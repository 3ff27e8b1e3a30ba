/*
 * Serves the SNMP object service's commands against an SnmpObjectList. The body is loaded as an
 * SNMP_OBJ, GET or GETNEXT picks an object, and its value is turned into text. The same record
 * then goes back as the reply.
 */
#include "management/snmp/SnmpCommand.h"

#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/text/AsciiCase.h"
#include "management/snmp/SnmpObjectList.h"

const char* const CvSnmpObj::kTag = "SNMP_OBJ";
static const FieldDesc kSnmpObjRows[] = {
    cvField<kFieldString, &CvSnmpObj::oid>("OID"),
    cvField<kFieldString, &CvSnmpObj::data>("DATA"),
    cvField<kFieldInt, &CvSnmpObj::type>("TYPE"),
    cvField<kFieldString, &CvSnmpObj::shortDesc>("SHORTDESC"),
};
const FieldTable CvSnmpObj::kFieldTable = makeFieldTable(kSnmpObjRows);

const char* const kTextSnmpNotFound = "Objeto não encontrado.";
const char* const kTextSnmpBadObject = "Objeto inválido.";
const char* const kTextSnmpBadCommand = "Comando inválido";
const char* const kTextSnmpEncodeFailed = "Erro codificando objeto.";
const char* const kTextSnmpReplyFailed = "Erro serializando request";

bool snmpCommand(const SnmpObjectList& objects, const char* word, ParamSerializer* serializer,
                 RcString& errorText) {
    if (!word) word = "";
    // RESTORE_CONFIG succeeds before any body is read, so it needs none.
    if (equalsAsciiNoCase(word, "RESTORE_CONFIG")) return true;

    CvSnmpObj request;
    // The body is loaded before the word is checked, so an unknown word with a bad body reports a
    // bad object rather than a bad command.
    if (!loadArgument(serializer, request, errorText, kTextSnmpBadObject)) return false;
    const SnmpObject* found;
    if (equalsAsciiNoCase(word, "GET"))
        found = objects.find(request.oid.c_str());
    else if (equalsAsciiNoCase(word, "GETNEXT"))
        found = objects.findNext(request.oid.c_str());
    else
        return failWith(errorText, kTextSnmpBadCommand);
    if (!found) return failWith(errorText, kTextSnmpNotFound);

    RcString data;
    if (!encodeSnmpValue(found->value, data)) return failWith(errorText, kTextSnmpEncodeFailed);
    // The reply reuses the request record. OID becomes the found object's text, which differs from
    // the request under GETNEXT, and SHORTDESC goes back as received.
    request.oid = found->oid;
    request.data = data;
    request.type = found->value.type;
    if (!serializer->save(request, true)) return failWith(errorText, kTextSnmpReplyFailed);
    return true;
}
