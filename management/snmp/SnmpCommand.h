// The commands of the SNMP object service and the record they exchange.
//
//   RESTORE_CONFIG  nothing read          success, nothing written
//   GET             SNMP_OBJ (OID)        SNMP_OBJ of the object with exactly that OID text
//   GETNEXT         SNMP_OBJ (OID)        SNMP_OBJ of the next object (SnmpObjectList::findNext)
//   anything else   SNMP_OBJ              "Comando inválido"
// Every command but RESTORE_CONFIG loads its body first: a body that is not an SNMP_OBJ
// gives "Objeto inválido.". No object: "Objeto não encontrado."; a value that cannot be
// encoded: "Erro codificando objeto."; a reply that cannot be written: "Erro serializando
// request".
#pragma once

#include <cstdint>

#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

class ParamSerializer;
class SnmpObjectList;

// SNMP_OBJ: request and reply. The reply is the request with OID, DATA and TYPE of the
// object found (SHORTDESC as received).
struct CvSnmpObj : ParamLoader {
    CV_RECORD(CvSnmpObj)
    RcString oid;        // OID: dotted decimal text
    RcString data;       // DATA: the value as text
    int32_t type = 0;    // TYPE: value type (SnmpObjectList.h)
    RcString shortDesc;  // SHORTDESC
};

extern const char* const kTextSnmpNotFound;       // "Objeto não encontrado."
extern const char* const kTextSnmpBadObject;      // "Objeto inválido."
extern const char* const kTextSnmpBadCommand;     // "Comando inválido"
extern const char* const kTextSnmpEncodeFailed;   // "Erro codificando objeto."
extern const char* const kTextSnmpReplyFailed;    // "Erro serializando request"

// Runs one command word (compared without regard to the case of ASCII letters; null is
// no word) against the list. False with the error text.
bool snmpCommand(const SnmpObjectList& objects, const char* word, ParamSerializer* serializer,
                 RcString& errorText);
