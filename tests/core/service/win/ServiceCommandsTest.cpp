// Every instance command and every SERVICES command: (target, command, request text) ->
// (result, text, reply text), through the record text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeServices.h"
#include "core/records/SmallRecords.h"

namespace {

// Request texts for commands that take a single string or integer record.
std::string stringParam(const char* v) { return textOf(StringParam(RcString(v))); }
std::string intParam(int v) { return textOf(IntParam(v)); }

// The expected GET_INFO reply, also used for START, STOP and CREATE, which answer with the
// instance's info.
std::string info(const char* instance, const char* type, const char* status, bool groups, bool multiple) {
    ServiceInfo i;
    i.instance = instance;
    i.service = type;
    i.status = status;
    i.hasGroupConfig = groups;
    i.allowMultipleInstances = multiple;
    return textOf(i);
}

// With the defaults it is a SET_CONFIG or CREATE request (SERVICE and STATUS empty); with status
// and type given, it is the expected GET_CONFIG or GET_DEFAULTS reply.
std::string fakeParams(const char* server, int autoStart = 0, const char* status = "", const char* type = "") {
    FakeParams p;
    p.service = type;
    p.status = status;
    p.server = server;
    p.autoStart = autoStart;
    return textOf(p);
}

std::string group(const char* name, bool allowed, int repHost = 0, int repVersion = 0) {
    GroupParams g;
    g.group = name;
    g.allowed = allowed;
    g.repHost = repHost;
    g.repVersion = repVersion;
    return textOf(g);
}

// Written by hand so that the ALLOWED row can be absent altogether; the case without it expects
// the group to be reported as enabled.
std::string groupState(const char* name, bool withAllowed, bool allowed) {
    std::string text = "<GROUP_PARAMS>\r\n <string name=\"GROUP\">" + std::string(name) + "</string>\r\n";
    if (withAllowed) text += std::string(" <boolean name=\"ALLOWED\">") + (allowed ? "true" : "false") + "</boolean>\r\n";
    return text + "</GROUP_PARAMS>\r\n";
}

std::string stringList(const std::vector<const char*>& values) {
    StringListParam l;
    for (const char* v : values) l.strings.add()->value = v;
    return textOf(l);
}

// Wraps already-built info rows in the SERVICES list that the list commands answer with.
std::string serviceList(const std::vector<std::string>& infos) {
    std::string text = "<SERVICES>\r\n<list name=\"SERVICES\">\r\n";
    for (const std::string& i : infos) text += i;
    return text + "</list>\r\n</SERVICES>\r\n";
}

// An installed type is listed with only its SERVICE value filled.
std::string installedRow(const char* type) {
    ServiceInfo i;
    i.service = type;
    return textOf(i);
}

struct Case {
    const char* target;
    std::string command;
    std::string request;
    bool result;
    std::string text;
    std::string reply;
};

// The world of every case: SNMP and MANAGER (hidden, single), "VPNSSL_CLIENT.0" (SERVER "a",
// stopped), "VPNSSL_CLIENT.1" (running), "HTTPSRV.0" (fails to start), "VPNSSL_SERVER.0" with the group "staff" allowed
// and the global group "global" (REP_HOST 1) not allowed.
class ServiceCommands : public testing::Test {
protected:
    void SetUp() override { fresh(); }

    // The old world is reset before the new one is made. Otherwise the new constructor would run
    // first, and the old destructor would then null g_world and empty the freshly filled factory
    // table.
    void fresh() {
        world.reset();
        world = std::make_unique<ServiceWorld>();
        // Makes SNMP and MANAGER, which the cases reach by bare type name.
        createStartupServices();
        // Instances are numbered per type in order: this is VPNSSL_CLIENT.0, stopped. The next is
        // VPNSSL_CLIENT.1, started.
        world->add("VPNSSL_CLIENT", "a");
        world->add("VPNSSL_CLIENT", "b")->start();
        // HTTPSRV.0 stays STOPPED until a START, where SERVER "fail-start" turns it to ERROR.
        world->add("HTTPSRV", "fail-start");
        FakeService* server = world->add("VPNSSL_SERVER", "s");
        // Groups go straight into the list: "staff" allowed, and "global" with REP_HOST 1 and
        // ALLOWED left at its default, which LIST_ALLOWED_GROUPS shows as not allowed.
        GroupParams* staff = server->groupParams()->add();
        staff->group = "staff";
        staff->allowed = true;
        GroupParams* global = server->groupParams()->add();
        global->group = "global";
        global->repHost = 1;
    }

    void check(const Case& c) {
        // A failing field reports the target and command, so a case is found without counting
        // rows.
        const CommandOutcome out = runCommand(c.target, c.command, c.request);
        const std::string what = std::string(c.target) + " " + c.command;
        EXPECT_EQ(out.result, c.result) << what;
        EXPECT_EQ(out.text, c.text) << what;
        EXPECT_EQ(out.reply, c.reply) << what;
    }

    std::unique_ptr<ServiceWorld> world;
};

TEST_F(ServiceCommands, InstanceCommandsAnswerTheirRecordsAndTexts) {
    // Command words match in any case ("get_info"). An already running instance answers START with
    // no text. A stopped one answers STOP with no text. GET_COUNTERS fails with no text. Asking
    // for an unknown group gives that group not allowed rather than an error.
    const Case cases[] = {
        {"VPNSSL_CLIENT.0", "GET_INFO", "", true, "", info("VPNSSL_CLIENT.0", "VPNSSL_CLIENT", "STOPPED", false, true)},
        {"VPNSSL_CLIENT.1", "get_info", "", true, "", info("VPNSSL_CLIENT.1", "VPNSSL_CLIENT", "RUNNING", false, true)},
        {"VPNSSL_SERVER.0", "GET_INFO", "", true, "", info("VPNSSL_SERVER.0", "VPNSSL_SERVER", "STOPPED", true, true)},
        {"MANAGER", "GET_INFO", "", true, "", info("MANAGER", "MANAGER", "STOPPED", false, false)},
        // GET_CONFIG gives the parameters with STATUS set to the state
        {"VPNSSL_CLIENT.1", "GET_CONFIG", "", true, "", fakeParams("b", 0, "RUNNING", "VPNSSL_CLIENT")},
        {"VPNSSL_CLIENT.0", "GET_CONFIG", "", true, "", fakeParams("a", 0, "STOPPED", "VPNSSL_CLIENT")},
        // START / STOP
        {"VPNSSL_CLIENT.1", "START", "", true, "", info("VPNSSL_CLIENT.1", "VPNSSL_CLIENT", "RUNNING", false, true)},
        {"VPNSSL_CLIENT.0", "START", "", true, "serviço foi iniciado",
         info("VPNSSL_CLIENT.0", "VPNSSL_CLIENT", "RUNNING", false, true)},
        {"HTTPSRV.0", "START", "", false, "serviço falhou ao iniciar", info("HTTPSRV.0", "HTTPSRV", "ERROR", false, true)},
        {"VPNSSL_CLIENT.1", "STOP", "", true, "Serviço foi terminado",
         info("VPNSSL_CLIENT.1", "VPNSSL_CLIENT", "STOPPED", false, true)},
        {"VPNSSL_CLIENT.0", "STOP", "", true, "", info("VPNSSL_CLIENT.0", "VPNSSL_CLIENT", "STOPPED", false, true)},
        // counters and unknown words
        {"VPNSSL_CLIENT.0", "GET_COUNTERS", "", false, "", ""},
        {"VPNSSL_CLIENT.0", "FROBNICATE", "", false, "Comando desconhecido", ""},
        {"VPNSSL_CLIENT.0", "", "", false, "Comando desconhecido", ""},
        // configuration
        {"VPNSSL_CLIENT.0", "SET_CONFIG", fakeParams("z"), true, "a configuração foi alterada.", ""},
        {"VPNSSL_CLIENT.0", "RESTORE_CONFIG", fakeParams("z"), true, "", ""},
        {"VPNSSL_CLIENT.0", "SET_CONFIG", stringParam("x"), false, "Tipo de estrutura inválida para o serviço", ""},
        {"VPNSSL_CLIENT.0", "SET_CONFIG", fakeParams("refuse"), false, "recusado", ""},
        // groups
        {"VPNSSL_SERVER.0", "GET_GROUP_CONFIG", stringParam("staff"), true, "", group("staff", true)},
        {"VPNSSL_SERVER.0", "GET_GROUP_CONFIG", stringParam("nobody"), true, "", group("nobody", false)},
        {"VPNSSL_SERVER.0", "GET_GROUP_CONFIG", intParam(1), false, "Parametros de configuração inválidos", ""},
        {"VPNSSL_CLIENT.0", "GET_GROUP_CONFIG", stringParam("staff"), false,
         "Este serviço não tem configurações especias por grupo", ""},
        {"VPNSSL_SERVER.0", "LIST_ALLOWED_GROUPS", "", true, "", stringList({"staff"})},
        {"VPNSSL_CLIENT.0", "LIST_ALLOWED_GROUPS", "", false,
         "O serviço especificado não suporta configurações de grupo", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_CONFIG", group("", true), false, "Entre com o nome do grupo", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_CONFIG", stringParam("x"), false, "Parâmetros de grupo inválidos.", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_CONFIG", group("global", true), false,
         "Somente Cluster Masters pode alterar ou criar grupos globais", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_CONFIG", group("new", true), true, "", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_STATE", groupState("staff", true, false), true,
         "a configuração do grupo staff foi desabilitada", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_STATE", groupState("other", false, false), true,
         "a configuração do grupo other foi habilitada", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_STATE", groupState("", true, true), false, "Parâmetros inválidos para comando", ""},
        {"VPNSSL_SERVER.0", "SET_GROUP_STATE", stringParam("x"), false, "Parâmetros inválidos para comando", ""},
        {"VPNSSL_CLIENT.0", "SET_GROUP_STATE", groupState("staff", true, true), false,
         "O serviço especificado não suporta configurações de grupo", ""},
        // connections (none here) and the log
        {"VPNSSL_CLIENT.0", "LIST_CONNECTIONS", stringParam("0"), true, "", "<CONNECTION_LIST>\r\n<list name=\"CONNECTIONS\">\r\n</list>\r\n</CONNECTION_LIST>\r\n"},
        {"VPNSSL_CLIENT.0", "DEL_CONNECTION", intParam(1), false, "Parâmetros inválidos para comando", ""},
        {"VPNSSL_CLIENT.0", "DEL_CONNECTION", stringParam("1"), false, "Parâmetros inválidos para comando", ""},
        {"VPNSSL_CLIENT.0", "ADD_TO_LOG", textOf(AddToLogParams()), true, "", ""},
        // deletion
        {"MANAGER", "DELETE", "", false, "Este serviço não pode ser apagado", ""},
        {"SNMP", "DELETE", "", false, "Este serviço não pode ser apagado", ""},
        {"VPNSSL_CLIENT.0", "DELETE", "", true, "serviço foi apagado", ""},
    };
    // Every case gets a new world, even though SetUp built one. Cases such as START, SET_CONFIG
    // and DELETE change state that the next case must not see.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.command);
        fresh();
        check(c);
    }
}

TEST_F(ServiceCommands, ServicesCommandsAnswerTheirRecordsAndTexts) {
    // LIST_RUNNING leaves out the hidden SNMP and MANAGER. CREATE takes the next free index
    // (VPNSSL_CLIENT.2), and AUTO_START 1 answers RUNNING. A single-instance type that already has
    // its instance refuses both CREATE and GET_DEFAULTS. An unknown type or verb is reported with
    // the whole command word.
    const Case cases[] = {
        {"SERVICES", "LIST_RUNNING", "", true, "",
         serviceList({info("VPNSSL_CLIENT.0", "VPNSSL_CLIENT", "STOPPED", false, true),
                      info("VPNSSL_CLIENT.1", "VPNSSL_CLIENT", "RUNNING", false, true),
                      info("HTTPSRV.0", "HTTPSRV", "STOPPED", false, true),
                      info("VPNSSL_SERVER.0", "VPNSSL_SERVER", "STOPPED", true, true)})},
        {"SERVICES", "list_installed", "", true, "",
         serviceList({installedRow("SNMP"), installedRow("HTTPSRV"), installedRow("MANAGER"),
                      installedRow("VPNSSL_CLIENT"), installedRow("VPNSSL_SERVER")})},
        {"SERVICES", "LIST_SMTP_NO_SSL", "", true, "", stringList({})},
        {"SERVICES", "VPNSSL_CLIENT:CREATE", fakeParams("c"), true, "a configuração foi alterada.",
         info("VPNSSL_CLIENT.2", "VPNSSL_CLIENT", "STOPPED", false, true)},
        {"SERVICES", "vpnssl_client:create", fakeParams("c", 1), true, "a configuração foi alterada.",
         info("VPNSSL_CLIENT.2", "VPNSSL_CLIENT", "RUNNING", false, true)},
        {"SERVICES", "HTTPSRV:CREATE", fakeParams("c"), true, "a configuração foi alterada.",
         info("HTTPSRV.1", "HTTPSRV", "STOPPED", false, true)},
        {"SERVICES", "VPNSSL_CLIENT:CREATE", stringParam("x"), false, "Tipo de estrutura inválida para o serviço", ""},
        {"SERVICES", "MANAGER:CREATE", fakeParams("c"), false, "Não se podem criar 2 instancias deste serviço", ""},
        {"SERVICES", "MANAGER:GET_DEFAULTS", "", false, "Não se podem criar 2 instancias deste serviço", ""},
        {"SERVICES", "VPNSSL_SERVER:GET_DEFAULTS", "", true, "", fakeParams("", 0, "", "VPNSSL_SERVER")},
        {"SERVICES", "SMTPSRV:CREATE", "", false, "Comando SMTPSRV:CREATE desconhecido", ""},
        {"SERVICES", "VPNSSL_CLIENT:DELETE", "", false, "Comando VPNSSL_CLIENT:DELETE desconhecido", ""},
        {"SERVICES", "LIST", "", false, "Comando LIST desconhecido", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fresh();
        check(c);
    }
}

TEST_F(ServiceCommands, TypeAndCommandSplitOnlyAtAColonWithinFortyCharacters) {
    // The strings are static because the captureless lambdas can only reach them that way, and
    // each FakeService keeps the c_str pointer as its type name, which must outlive the instance.
    static const std::string type39(39, 'T'), type40(40, 'U');
    // The rows stay until the world's destructor empties the table.
    ASSERT_TRUE(serviceFactoryTable().add(type39.c_str(), [] { return static_cast<Service*>(new FakeService(type39.c_str(), true, false, false)); }, false));
    ASSERT_TRUE(serviceFactoryTable().add(type40.c_str(), [] { return static_cast<Service*>(new FakeService(type40.c_str(), true, false, false)); }, false));
    // A 39-character type still splits at the colon and creates an instance.
    EXPECT_TRUE(runCommand("SERVICES", type39 + ":CREATE", fakeParams("c")).result);
    const CommandOutcome out = runCommand("SERVICES", type40 + ":CREATE", fakeParams("c"));
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.text, "Comando " + type40 + ":CREATE desconhecido");
    // The 40-character word is taken whole as an unknown command, so no instance of that type is
    // made.
    EXPECT_EQ(findService((type40 + ".0").c_str()), nullptr);
}

}  // namespace
