/*
 * Tests ServiceSnmp as a registered service type. The fixture empties the factory table, registers
 * only the SNMP row and calls createStartupServices, which creates one instance.
 * processSnmpService() names that instance, and its objects() list is what GET and GETNEXT, sent
 * through the instance's command, answer from. TearDown unlinks and deletes every running service
 * before clearing the table, so each test starts afresh. The tests cover the instance being hidden
 * from LIST_RUNNING, a second instance being refused, deletion clearing the process's service, and
 * a command set limited to the SNMP lookups.
 */
#include "management/snmp/win/ServiceSnmp.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/StringSerializer.h"
#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/RunningServices.h"
#include "core/service/win/ServiceCommands.h"
#include "management/snmp/SnmpCommand.h"
#include "support/HandlerRun.h"

namespace {

// The factory table holds the SNMP row alone; the start-up creates its one instance.
class SnmpWorld : public ::testing::Test {
protected:
    void SetUp() override {
        serviceFactoryTable().clear();
        ASSERT_TRUE(serviceFactoryTable().add("SNMP", &ServiceSnmp::create, true));
        createStartupServices();
    }
    void TearDown() override {
        // Each service is unlinked from the running list before it is deleted, the same order the
        // tests use.
        for (Service* s : runningServices()) {
            unlinkService(s);
            delete s;
        }
        serviceFactoryTable().clear();
    }

    static std::string request(const char* oid) {
        CvSnmpObj r;
        r.oid = oid;
        // Only OID is set; the remaining fields keep their defaults.
        return StringSerializer::toText(r).c_str();
    }

    using Outcome = testsupport::HandlerOutcome;
    static Outcome run(Service& service, const char* word, const std::string& body) {
        return testsupport::runHandler(body, [&](ParamSerializer* s, RcString& text) {
            return service.command(word, s, text);
        });
    }
};

}  // namespace

TEST_F(SnmpWorld, StartUpCreatesOneHiddenInstanceThatIsTheProcesssSnmpService) {
    Service* snmp = findService("SNMP");
    ASSERT_NE(nullptr, snmp);
    EXPECT_STREQ("SNMP", snmp->typeName());
    EXPECT_FALSE(snmp->allowMultiple());
    EXPECT_TRUE(snmp->hiddenFromList());
    EXPECT_EQ(snmp, processSnmpService());
    EXPECT_EQ(1u, runningServices().size());
    // A second instance is refused.
    EXPECT_EQ(nullptr, createServiceInstance(serviceFactoryTable().row(0), nullptr));

    StringSerializer list;
    RcString text;
    ASSERT_TRUE(handleServicesCommand("LIST_RUNNING", &list, text));
    // Because the instance is hidden from the list, LIST_RUNNING output never mentions SNMP.
    EXPECT_EQ(std::string::npos, std::string(list.output().c_str()).find("SNMP"));

    // Deleting the instance leaves the process without an SNMP service.
    unlinkService(snmp);
    delete snmp;
    // Deleting the instance resets processSnmpService() to null.
    EXPECT_EQ(nullptr, processSnmpService());
}

TEST_F(SnmpWorld, AnotherInstanceNeverTakesTheProcesssServiceAway) {
    Service* snmp = findService("SNMP");
    ASSERT_NE(nullptr, snmp);
    // Created directly, outside the table; neither its creation nor its deletion replaces the
    // service the process already has.
    Service* other = ServiceSnmp::create();
    EXPECT_EQ(snmp, processSnmpService());
    delete other;
    EXPECT_EQ(snmp, processSnmpService());
}

TEST_F(SnmpWorld, NothingAddsObjectsSoEveryLookupEndsInNotFound) {
    Service* snmp = findService("SNMP");
    ASSERT_NE(nullptr, snmp);
    // Nothing fills the list at start-up, so it holds zero objects.
    EXPECT_EQ(0, processSnmpService()->objects().count());
    for (const char* word : {"GET", "GETNEXT"}) {
        Outcome o = run(*snmp, word, request("1.3.6.1.2.1.1.1.0"));
        EXPECT_FALSE(o.result);
        EXPECT_EQ("Objeto não encontrado.", o.text);
    }
}

// The lookups through the instance's command over objects added to the service's own list.
TEST_F(SnmpWorld, GetAndGetNextOverTheServicesObjects) {
    Service* snmp = findService("SNMP");
    ASSERT_NE(nullptr, snmp);
    SnmpObjectList& objects = processSnmpService()->objects();
    ASSERT_TRUE(objects.append("1.3.6.1.2.1.1.1", SnmpValue::textValue("Corvane VPN")));
    ASSERT_TRUE(objects.append("1.3.6.1.2.1.1.3", SnmpValue::unsigned32Value(123456)));
    // The address is printed lowest byte first, so 0x0100007F reads 127.0.0.1.
    ASSERT_TRUE(objects.append("1.3.6.1.2.1.1.3.5", SnmpValue::ipAddress(0x0100007Fu)));
    ASSERT_TRUE(objects.append("1.3.6.1.2.1.1.20", SnmpValue::charArray("abc", 3)));
    const struct {
        const char* word;
        const char* oid;
        const char* replyOid;   // null: "Objeto não encontrado."
        const char* data;
    } cases[] = {
        {"GET", "1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.3", "123456"},
        {"GET", "1.3.6.1.2.1.1", nullptr, nullptr},
        {"GETNEXT", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.3", "123456"},        // exact: the next one
        {"GETNEXT", "1.3.6.1.2.1.1.2", "1.3.6.1.2.1.1.3", "123456"},        // between
        {"GETNEXT", "1.3.6.1.2.1.1", "1.3.6.1.2.1.1.3", "123456"},          // a leading part
        {"GETNEXT", "1.3.6.1.2.1.1.3.9", "1.3.6.1.2.1.1.20", "        abc"},  // after a prefix object
        {"GETNEXT", "1.3.6.1.2.1.1.4", "1.3.6.1.2.1.1.20", "        abc"},  // 4 before 20
        {"GETNEXT", "1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.3.5", "127.0.0.1"},
        {"GETNEXT", "1.3.6.1.2.1.1.20", nullptr, nullptr},                   // the end of the list
        {"GETNEXT", "1.3.0.1", nullptr, nullptr},                            // a 0 before the last piece
        {"GETNEXT", "1.3.six", nullptr, nullptr},
    };
    // Each successful reply is parsed back into a record, so OID and DATA are checked field by
    // field rather than as raw text.
    for (const auto& c : cases) {
        Outcome o = run(*snmp, c.word, request(c.oid));
        EXPECT_EQ(c.replyOid != nullptr, o.result) << c.word << " " << c.oid;
        if (!c.replyOid) {
            EXPECT_EQ("Objeto não encontrado.", o.text) << c.word << " " << c.oid;
            continue;
        }
        CvSnmpObj reply;
        StringSerializer s{RcString(o.reply.c_str())};
        ASSERT_TRUE(s.load(reply)) << o.reply;
        EXPECT_STREQ(c.replyOid, reply.oid.c_str()) << c.word << " " << c.oid;
        EXPECT_STREQ(c.data, reply.data.c_str()) << c.word << " " << c.oid;
    }
}

TEST_F(SnmpWorld, CommandsReplaceTheInstanceCommandsAndAnswerFromTheServicesList) {
    Service* snmp = findService("SNMP");
    ASSERT_NE(nullptr, snmp);
    ASSERT_TRUE(processSnmpService()->objects().append("1.3.6.1.4.1.1", SnmpValue::signed64(-7)));
    Outcome got = run(*snmp, "GET", request("1.3.6.1.4.1.1"));
    EXPECT_TRUE(got.result);
    EXPECT_NE(std::string::npos, got.reply.find("<string name=\"DATA\">-7</string>"));
    // The only object, …4.1.1, is the next after 1.3.6.1.3, so the GETNEXT reply matches the GET
    // reply byte for byte.
    Outcome next = run(*snmp, "GETNEXT", request("1.3.6.1.3"));
    EXPECT_TRUE(next.result);
    EXPECT_EQ(got.reply, next.reply);
    // The instance commands of other services are not there.
    for (const char* word : {"GET_CONFIG", "GET_INFO", "START", "DELETE"}) {
        Outcome o = run(*snmp, word, request("1.3.6.1.4.1.1"));
        EXPECT_FALSE(o.result) << word;
        EXPECT_EQ("Comando inválido", o.text) << word;
    }
    // With an empty body the unknown word still yields the invalid-object error, because the body
    // is loaded first.
    Outcome bad = run(*snmp, "GET_CONFIG", "");
    EXPECT_EQ("Objeto inválido.", bad.text);
}
