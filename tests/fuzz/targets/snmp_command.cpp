// The SNMP object service's commands: the first line of the input is the command word, the
// rest the request body (an SNMP_OBJ record text), run against a list holding an object of
// every value type. A reply names an object of the list, the one asked for on GET; a
// refusal carries its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/records/StringSerializer.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"
#include "management/snmp/SnmpCommand.h"
#include "management/snmp/SnmpObjectList.h"
#include "core/text/AsciiCase.h"

namespace {

const SnmpObjectList& objects() {
    static SnmpObjectList* list = [] {
        auto* l = new SnmpObjectList();
        bool ok = l->append("1.3.6.1.2.1.1.1", SnmpValue::textValue("Corvane"));
        ok = ok && l->append("1.3.6.1.2.1.1.2", SnmpValue::signed32(-5));
        ok = ok && l->append("1.3.6.1.2.1.1.3", SnmpValue::unsigned32Value(4000000000u));
        ok = ok && l->append("1.3.6.1.2.1.1.3.1", SnmpValue::signed64(-9000000000ll));
        ok = ok && l->append("1.3.6.1.2.1.1.4", SnmpValue::ipAddress(0x0100a8c0u));
        ok = ok && l->append("1.3.6.1.2.1.1.5", SnmpValue::charArray("hostname-01", 11));
        ok = ok && l->append("1.3.6.1.2.1.1.6", SnmpValue::signed32(7, snmptype::kInt32Second));
        ok = ok && l->append("1.3.6.1.2.1.1.7", SnmpValue::signed32(8, snmptype::kInt32Third));
        ok = ok && l->append("1.3.6.1.2.1.1.8", SnmpValue::ofType(42));   // cannot be encoded
        ok = ok && l->append("1.3.6.1.4.1", SnmpValue::charArray("ab", 2));
        FUZZ_CHECK(ok);
        return l;
    }();
    return *list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Command command = fuzz::commandOf(data, size);
    const std::string& word = command.word;
    const std::string& body = command.body;

    CvSnmpObj request;
    StringSerializer probe(body.data(), body.size());
    const bool readable = probe.load(request);

    StringSerializer serializer(body.data(), body.size());
    RcString error;
    const bool ok = snmpCommand(objects(), word.c_str(), &serializer, error);
    const std::string w(word.c_str());
    if (equalsAsciiNoCase(w.c_str(), "RESTORE_CONFIG")) {
        FUZZ_CHECK(ok);
        return 0;
    }
    if (!ok) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(serializer.output().isEmpty());
        return 0;
    }
    FUZZ_CHECK(readable);
    const RcString& out = serializer.output();
    CvSnmpObj reply;
    StringSerializer reader(out.c_str(), size_t(out.length()));
    FUZZ_CHECK(reader.load(reply));
    const SnmpObject* named = objects().find(reply.oid.c_str());
    FUZZ_CHECK(named != nullptr);
    // The identifier asked for is the text up to its first NUL.
    if (equalsAsciiNoCase(w.c_str(), "GET")) FUZZ_CHECK(fuzz::bytesOf(reply.oid) == std::string(request.oid.c_str()));
    else FUZZ_CHECK(named == objects().findNext(request.oid.c_str()));
    FUZZ_CHECK(fuzz::bytesOf(reply.shortDesc) == fuzz::bytesOf(request.shortDesc));
    fuzz::checkRereads(reply, StringSerializer::ReadRules::kService);
    return 0;
}
