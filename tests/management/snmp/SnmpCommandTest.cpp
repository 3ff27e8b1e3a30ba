/*
 * Tests snmpCommand, which loads a CvSnmpObj request from the serializer, looks its OID up in an
 * SnmpObjectList by exact match (GET) or as the following object (GETNEXT), and writes the request
 * back with DATA and TYPE taken from the found value. Each case goes through
 * testsupport::runHandler, which feeds a body text in and returns the result flag, the error text
 * and the written reply. The tests pin the error text for each failure: a missing object, an
 * unreadable body, an unknown word, an unencodable value and a refused write. They also show that
 * the body is loaded before the word is checked, except for RESTORE_CONFIG.
 */
#include "management/snmp/SnmpCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "management/snmp/SnmpObjectList.h"
#include "support/HandlerRun.h"

namespace {

using testsupport::HandlerOutcome;
using testsupport::recordText;

// Builds the record text of a request. With the defaults, DATA and SHORTDESC are empty and TYPE is
// 0, so the same helper also builds each expected reply for comparison.
std::string request(const char* oid, const char* shortDesc = "", const char* data = "", int32_t type = 0) {
    CvSnmpObj r;
    r.oid = oid;
    r.shortDesc = shortDesc;
    r.data = data;
    r.type = type;
    return recordText(r);
}

// Binds the list and the command word, so only the serializer and the error text vary from call to
// call.
HandlerOutcome run(const SnmpObjectList& list, const char* word, const std::string& body) {
    return testsupport::runHandler(body, [&](ParamSerializer* s, RcString& text) {
        return snmpCommand(list, word, s, text);
    });
}

// A serializer that reads like the record text but refuses every write.
class RefusingSerializer : public StringSerializer {
public:
    using StringSerializer::StringSerializer;
    // The test below shows that loading still succeeds through this serializer, so the failure it
    // reports comes from writing the reply.
    bool beginObject(const char*) override { return false; }
};

}  // namespace

TEST(SnmpCommand, RecordTagAndFieldOrder) {
    CvSnmpObj r;
    r.oid = "1.3.6";
    r.data = "x";
    r.type = 5;
    r.shortDesc = "d";
    // The fields come out in the fixed order OID, DATA, TYPE, SHORTDESC whatever order they were
    // set in, and the TYPE line has no leading space, unlike the string lines.
    EXPECT_EQ(recordText(r),
              "<SNMP_OBJ>\r\n <string name=\"OID\">1.3.6</string>\r\n"
              " <string name=\"DATA\">x</string>\r\n<integer name=\"TYPE\">5</integer>\r\n"
              " <string name=\"SHORTDESC\">d</string>\r\n</SNMP_OBJ>\r\n");
}

TEST(SnmpCommand, EmptyListEndsEveryLookupInNotFound) {
    SnmpObjectList list;
    // The lower- and mixed-case words reach the lookup rather than "Comando inválido", so the
    // words are matched without regard to case.
    for (const char* word : {"GET", "GETNEXT", "get", "GetNext"}) {
        // Even "" and "1.0.1", an identifier the list would refuse to hold, end in not-found
        // rather than an invalid-object error.
        for (const char* oid : {"", "1", "1.3.6.1.2.1.1.1.0", "1.0.1"}) {
            HandlerOutcome o = run(list, word, request(oid));
            EXPECT_FALSE(o.result) << word << " " << oid;
            EXPECT_EQ("Objeto não encontrado.", o.text);
            EXPECT_EQ("", o.reply);
        }
    }
}

TEST(SnmpCommand, RepliesTheRequestWithTheObjectsIdentifierValueAndType) {
    SnmpObjectList list;
    ASSERT_TRUE(list.append("1.3.6.1.2.1.1.1", SnmpValue::textValue("Corvane")));
    ASSERT_TRUE(list.append("1.3.6.1.2.1.1.3", SnmpValue::unsigned32Value(4000000000u)));
    ASSERT_TRUE(list.append("1.3.6.1.2.1.1.5", SnmpValue::charArray("host", 4)));
    const struct {
        const char* word;
        const char* oid;
        const char* replyOid;
        const char* data;
        int32_t type;
    } cases[] = {
        {"GET", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.1", "Corvane", 5},
        {"GET", "1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.3", "4000000000", 1},
        {"GETNEXT", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.3", "4000000000", 1},
        {"GETNEXT", "1.3.6.1.2.1.1.4", "1.3.6.1.2.1.1.5", "       host", 7},
        {"getnext", "", "1.3.6.1.2.1.1.1", "Corvane", 5},
    };
    for (const auto& c : cases) {
        // DATA and TYPE of the request are replaced; SHORTDESC comes back as sent.
        HandlerOutcome o = run(list, c.word, request(c.oid, "descrição", "velho", 99));
        EXPECT_TRUE(o.result) << c.word << " " << c.oid;
        EXPECT_EQ("", o.text);
        EXPECT_EQ(request(c.replyOid, "descrição", c.data, c.type), o.reply) << c.word << " " << c.oid;
    }
    // The last object: GET finds it, while GETNEXT has nothing after it and fails.
    for (const char* word : {"GET", "GETNEXT"}) {
        HandlerOutcome o = run(list, word, request("1.3.6.1.2.1.1.5"));
        EXPECT_EQ(std::string(word) == "GET", o.result) << word;
    }
}

TEST(SnmpCommand, BadBodiesAndWords) {
    SnmpObjectList list;
    ASSERT_TRUE(list.append("1.3.6", SnmpValue::signed32(1)));
    // A StringParam record carries a different tag, so loading it as an SNMP object fails.
    StringParam notAnObject(RcString("1.3.6"));
    const struct {
        const char* word;
        std::string body;
        const char* text;
    } cases[] = {
        {"GET", recordText(notAnObject), "Objeto inválido."},
        {"GETNEXT", "", "Objeto inválido."},
        {"GET", "<SNMP_OBJ>\r\n <string name=\"OID\">1.3.6", "Objeto inválido."},
        {"GETNEXT", "lixo", "Objeto inválido."},
        // Other words: the body is loaded first.
        {"SET", request("1.3.6"), "Comando inválido"},
        {"GET_CONFIG", request("1.3.6"), "Comando inválido"},
        {"DELETE", request("1.3.6"), "Comando inválido"},
        {"", request("1.3.6"), "Comando inválido"},
        {"SET", "lixo", "Objeto inválido."},
        {"GET_CONFIG", "", "Objeto inválido."},
    };
    for (const auto& c : cases) {
        HandlerOutcome o = run(list, c.word, c.body);
        EXPECT_FALSE(o.result) << c.word << " " << c.body;
        EXPECT_EQ(c.text, o.text) << c.word << " " << c.body;
        EXPECT_EQ("", o.reply);
    }
    RcString text;
    // A null serializer gives the invalid-object error rather than a crash or not-found.
    EXPECT_FALSE(snmpCommand(list, "GET", nullptr, text));
    EXPECT_STREQ("Objeto inválido.", text.c_str());
    text = "";
    // Even with a null word the text is the invalid-object error, because the body is checked
    // before the word.
    EXPECT_FALSE(snmpCommand(list, nullptr, nullptr, text));
    EXPECT_STREQ("Objeto inválido.", text.c_str());
}

TEST(SnmpCommand, RestoreConfigSucceedsWithoutReadingOrWriting) {
    SnmpObjectList list;
    RcString text;
    // RESTORE_CONFIG returns true even with a null serializer and with an unreadable body, leaving
    // both the text and the reply empty.
    EXPECT_TRUE(snmpCommand(list, "RESTORE_CONFIG", nullptr, text));
    EXPECT_STREQ("", text.c_str());
    HandlerOutcome o = run(list, "RESTORE_CONFIG", "lixo");
    EXPECT_TRUE(o.result);
    EXPECT_EQ("", o.reply);
}

TEST(SnmpCommand, ValueWithoutTextAndRefusedReply) {
    SnmpObjectList list;
    // Type 8 has no text form, so GET fails with the encoding error and writes nothing.
    ASSERT_TRUE(list.append("1.3.6.1", SnmpValue::ofType(8)));
    ASSERT_TRUE(list.append("1.3.6.2", SnmpValue::signed32(1)));
    HandlerOutcome o = run(list, "GET", request("1.3.6.1"));
    EXPECT_FALSE(o.result);
    EXPECT_EQ("Erro codificando objeto.", o.text);
    EXPECT_EQ("", o.reply);

    std::string body = request("1.3.6.2");
    // The request is readable, so loading and lookup succeed; only the reply write is refused.
    RefusingSerializer refusing{RcString(body.c_str())};
    RcString text;
    EXPECT_FALSE(snmpCommand(list, "GET", &refusing, text));
    EXPECT_STREQ("Erro serializando request", text.c_str());
}

TEST(SnmpCommand, OverLongIdentifiersAndTextsAreAnsweredWhole) {
    SnmpObjectList list;
    std::string longOid = "1.3";
    while (longOid.size() < 120 * 2) longOid += ".7";
    // The loop stops at a 241-character identifier. The reply must carry it, the 50000-character
    // SHORTDESC and the 100000-character value back unshortened.
    ASSERT_TRUE(list.append(longOid.c_str(), SnmpValue::textValue(RcString(std::string(100000, 'v').c_str()))));
    HandlerOutcome o = run(list, "GET", request(longOid.c_str(), std::string(50000, 'd').c_str()));
    EXPECT_TRUE(o.result);
    EXPECT_EQ(request(longOid.c_str(), std::string(50000, 'd').c_str(), std::string(100000, 'v').c_str(), 5),
              o.reply);
    // A request of a megabyte of pieces: no object, nothing read beyond the text.
    std::string huge = "1";
    while (huge.size() < 1000000) huge += ".1";
    // A million-character identifier of about 500000 pieces matches no object and ends in
    // not-found, not an invalid-object error.
    for (const char* word : {"GET", "GETNEXT"}) {
        HandlerOutcome h = run(list, word, request(huge.c_str()));
        EXPECT_FALSE(h.result);
        EXPECT_EQ("Objeto não encontrado.", h.text);
    }
}
