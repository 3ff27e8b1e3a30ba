// The first-run setup in-process, in a folder of its own as the program's directory: the
// driver step as a table (the driver installer stood in for), the failure and restart
// endings, the certificate, the user base, and the real service reinstalled and running.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/registry/Scrambler.h"
#include "core/registry/win/RegistryFaults.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/service/win/ServiceControl.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "management/userbase/UserRecords.h"
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/win/GuiTestKit.h"
#include "support/win/TestSockets.h"
#include "tray/control/win/ControlConnection.h"
#include "tray/setup/SetupRules.h"
#include "tray/setup/win/FirstSetup.h"
#include "tray/setup/win/RootCertificate.h"
#include "tray/setup/win/SetupForm.h"

using guitest::BoxRecorder;
using S = TSetupForm;

namespace {

const char kProduct[] = "\\Software\\Corvane\\Corvane VPN";
// SHA-1 of tests/tray/setup/data/cacert2.cer.
const char kTestCaHash[] = "71FF30D744A950FF6B750A980DACA383F4158C55";

RcString productPath(const std::string& sub) { return RcString((std::string(kProduct) + sub).c_str()); }

// One call of the driver installer as the setup made it.
struct ToolCall {
    std::string base;
    int command;
    bool adapter;
};

// A driver installer that answers from a table: {ok, message} per command.
struct FakeDriverTool {
    struct Answer {
        bool ok = true;
        std::string message;
    };
    Answer verify, install, uninstall;
    std::vector<ToolCall> calls;
    std::function<void()> onFirstCall;

    SetupEnvironment environment() {
        SetupEnvironment env;
        env.driverTool = [this](const char* base, int command, bool adapter, RcString& message) {
            if (calls.empty() && onFirstCall) onFirstCall();
            calls.push_back({base, command, adapter});
            const Answer& a = command == int(DriverToolCommand::kVerify) ? verify : command == int(DriverToolCommand::kInstall) ? install : uninstall;
            message = a.message.c_str();
            return a.ok;
        };
        env.restartWindows = [this] { ++restarts; };
        env.settleSeconds = 0;
        return env;
    }
    std::vector<int> commands() const {
        std::vector<int> out;
        for (const auto& c : calls) out.push_back(c.command);
        return out;
    }
    int restarts = 0;
};

bool serviceExists() {
    UniqueScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueScHandle service(manager ? ::OpenServiceA(manager.get(), "CorvaneVPN", SERVICE_QUERY_STATUS) : nullptr);
    return service.valid();
}

bool serviceRunning() {
    UniqueScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueScHandle service(manager ? ::OpenServiceA(manager.get(), "CorvaneVPN", SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status{};
    return service && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

int runProgram(const std::string& commandLine, DWORD ms = 30000) {
    std::string cmd = commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return -1;
    DWORD code = 99;
    if (::WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Asked from a new process: this one caches the store as it first saw it.
bool rootStoreHoldsTestCa() {
    return runProgram("\"" + testsupport::windowsPath(CV_ROOTCERT_CHECK_EXE) + "\" " + kTestCaHash) == 0;
}

class FirstSetup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        WSADATA winsock;
        ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &winsock));
        char old[MAX_PATH];
        ::GetCurrentDirectoryA(sizeof old, old);
        previousDir = old;
        ASSERT_TRUE(::CreateDirectoryA(folder.file("certs").c_str(), nullptr));
        useCertificate(testsupport::readFile(testsupport::nativePath(CV_SOURCE_DIR "/tests/tray/setup/data/cacert2.cer")));
        ASSERT_TRUE(::SetCurrentDirectoryA(folder.path().c_str()));
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", folder.path().c_str());
        ASSERT_TRUE(form.create());
        overrideWindowsVersion(-1);
    }
    void TearDown() override {
        // A test that stopped half-way leaves no service on 9025 for the tests after it.
        if (serviceRunning()) {
            EXPECT_TRUE(uninstallService());
            EXPECT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 30000)) << "the service still listens";
        }
        RegistryFaults::clear();
        if (seeded) removeSeededConfiguration();
        overrideWindowsVersion(-1);
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", nullptr);
        ::SetCurrentDirectoryA(previousDir.c_str());
        ::WSACleanup();
    }

    void useCertificate(const std::string& bytes) {
        ASSERT_TRUE(testsupport::writeFile(folder.file("certs\\cacert2.cer"), bytes));
    }
    std::vector<std::string> netshLines() { return testsupport::splitCrLf(testsupport::readFile(folder.file("netsh.log"))); }
    std::vector<std::string> expectedNetsh() {
        return {"netsh advfirewall firewall del rule name=\"Corvane VPN\"",
                "netsh advfirewall firewall add rule name=\"Corvane VPN\" dir=in program=\"" + folder.path() +
                    "\\tunnelsvc.exe\" action=allow"};
    }
    // The service's configuration as an earlier installation left it.
    void seedConfiguration() {
        seeded = true;
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.open(productPath("\\cfg4\\VPNSSL_CLIENT.1\\NETWORKS"), true, true));
        ASSERT_TRUE(key.writeString("SERVER", "antigo"));
        ASSERT_TRUE(key.open(productPath("\\cfg4"), true, true));
        ASSERT_TRUE(key.writeString("LOGFILE", "logs\\antigo.log"));
        ASSERT_TRUE(key.open(productPath("\\USERDB\\USERS\\antigo"), true, true));
        ASSERT_TRUE(key.writeString("LOGIN", "antigo"));
    }
    // What seedConfiguration wrote, taken away again where a setup that failed early left
    // it: the service's tests in this prefix read the global log under its default name,
    // which a LOGFILE value would change for every run after this test.
    void removeSeededConfiguration() {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        if (key.open(productPath("\\cfg4\\VPNSSL_CLIENT.1\\NETWORKS"), false, true)) (void)key.deleteValue("SERVER");
        if (key.open(productPath("\\USERDB\\USERS"), false, true)) (void)key.deleteSubkeyTree("antigo");
        if (key.open(productPath("\\cfg4"), false, true)) {
            (void)key.deleteValue("LOGFILE");
            EXPECT_FALSE(key.queryValueType("LOGFILE", nullptr));
        }
    }
    void removeService() {
        if (serviceExists()) (void)uninstallService();
        ASSERT_FALSE(serviceExists());
    }

    testsupport::TempDir folder{"corvane-setup"};
    std::string previousDir;
    bool seeded = false;   // seedConfiguration ran
    TSetupForm form;
    BoxRecorder boxes;
    FakeDriverTool tool;
};

TEST_F(FirstSetup, DriverStepByVersionAndInstalledDriver) {
    struct Case {
        const char* name;
        int version;
        FakeDriverTool::Answer verify, install, uninstall;
        int result;
        const char* message;
        std::vector<int> commands;
        bool firewall;
    };
    const FakeDriverTool::Answer ok{true, ""}, none{true, ""}, fresh{true, "NEWDRIVER"}, old{true, "OLDDRIVER 2.1"},
        queryFails{false, "Error executing drvrig.exe"}, refused{false, "falha instalando"};
    const Case cases[] = {
        {"xp", winver::kWinXP, ok, ok, ok, 2, "", {}, false},
        {"server 2003", winver::kWinNT5Other, ok, ok, ok, 2, "", {}, false},
        {"none installed", winver::kWin7, none, ok, ok, 0, "", {0, 1}, true},
        {"query failed", winver::kWin7, queryFails, ok, ok, 0, "", {0, 1}, true},
        {"current driver", winver::kWin10, fresh, ok, ok, 0, "", {0}, true},
        {"old driver removed", winver::kWin7, old, ok, ok, 1, "", {0, 2}, false},
        {"old driver kept", winver::kWin7, old, ok, refused, 2, "falha instalando", {0, 2}, false},
        {"install refused", winver::kWin7, none, refused, ok, 2, "falha instalando", {0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileA(folder.file("netsh.log").c_str());
        FakeDriverTool t;
        t.verify = c.verify;
        t.install = c.install;
        t.uninstall = c.uninstall;
        overrideWindowsVersion(c.version);
        RcString message("antes");
        EXPECT_EQ(c.result, installDriverStep(message, t.environment()));
        EXPECT_STREQ(c.message, message.c_str());
        EXPECT_EQ(c.commands, t.commands());
        for (const ToolCall& call : t.calls) {
            EXPECT_EQ("driver", call.base);
            EXPECT_TRUE(call.adapter);
        }
        if (c.firewall) {
            EXPECT_EQ(expectedNetsh(), netshLines());
        } else {
            EXPECT_TRUE(netshLines().empty());
        }
    }
}

// The program's own runner with the driver tool's stand-in at driver\x64\drvrig.exe,
// which gives every command the same answer: what the step runs for each.
TEST_F(FirstSetup, DriverStepThroughTheDriverTool) {
    ASSERT_TRUE(::CreateDirectoryA(folder.file("driver").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA(folder.file("driver\\x64").c_str(), nullptr));
    ASSERT_TRUE(::CopyFileA(testsupport::windowsPath(CV_DRVRIG_STANDIN_EXE).c_str(),
                            folder.file("driver\\x64\\drvrig.exe").c_str(), FALSE));
    struct Case {
        const char* answer;
        int result;
        const char* message;
        std::vector<std::string> switches;
    };
    const Case cases[] = {
        {"OK:\r\n", 0, "", {"-va", "-ia"}},
        {"OK: NEWDRIVER\r\n", 0, "", {"-va"}},
        {"OK: OLDDRIVER 2.1\r\nmais\r\n", 1, "OLDDRIVER 2.1", {"-va", "-ua"}},
        {"ERRO: sem permissão\r\n", 2, "sem permissão", {"-va", "-ia"}},
        {"", 2, "", {"-va", "-ia"}},
        {"OK:NEWDRIVER", 0, "", {"-va"}},
    };
    overrideWindowsVersion(winver::kWin7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ::DeleteFileA(folder.file("drvrig.log").c_str());
        ASSERT_TRUE(testsupport::writeFile(folder.file("drvrig-output.txt"), c.answer));
        RcString message;
        EXPECT_EQ(c.result, installDriverStep(message));
        EXPECT_STREQ(c.message, message.c_str());
        std::vector<std::string> switches;
        for (const std::string& line : testsupport::splitCrLf(testsupport::readFile(folder.file("drvrig.log"))))
            switches.push_back(line.substr(7, line.find(' ', 7) - 7));
        EXPECT_EQ(c.switches, switches);
    }
}

TEST_F(FirstSetup, XpFailsAtTheDriverStepWithAnEmptyText) {
    seedConfiguration();
    overrideWindowsVersion(winver::kWinXP);
    bool boldAtTheBox = false;
    boxes.whileOpen = [&] { boldAtTheBox = form.isBold(S::Step2Label); };
    EXPECT_FALSE(runFirstSetup(form, tool.environment()));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("", boxes.boxes[0].text);
    EXPECT_EQ(kSetupFailedCaption, boxes.boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes.boxes[0].flags & MB_ICONMASK);
    EXPECT_TRUE(boldAtTheBox);
    EXPECT_TRUE(tool.calls.empty());
    EXPECT_FALSE(form.isVisible());
    // Nothing was touched.
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(key.open(productPath("\\cfg4\\VPNSSL_CLIENT.1"), false, false));
}

TEST_F(FirstSetup, AnOldDriverRemovedAsksForTheRestartAndRunsAgainAfterIt) {
    tool.verify = {true, "OLDDRIVER"};
    {
        RegistryKey key;
        key.setRoot(HKEY_CURRENT_USER);
        if (key.open("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false, true))
            (void)key.deleteValue("INST_VPN");
    }
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, sizeof self);
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        boxes.boxes.clear();
        boxes.answer = answer;
        tool.calls.clear();
        const int restartsBefore = tool.restarts;
        EXPECT_FALSE(runFirstSetup(form, tool.environment()));
        ASSERT_EQ(1u, boxes.boxes.size());   // the question only: no failure box
        EXPECT_EQ(kRestartCaption, boxes.boxes[0].caption);
        EXPECT_EQ(kRestartQuestion, boxes.boxes[0].text);
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), boxes.boxes[0].flags);
        EXPECT_EQ(answer == IDYES ? 1 : 0, tool.restarts - restartsBefore);
        EXPECT_EQ((std::vector<int>{int(DriverToolCommand::kVerify), int(DriverToolCommand::kUninstall)}), tool.commands());
        EXPECT_FALSE(form.isVisible());
        RegistryKey key;
        key.setRoot(HKEY_CURRENT_USER);
        ASSERT_TRUE(key.open("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false, false));
        // Quoted: with the program under a folder with blanks (C:\Program Files\...) an
        // unquoted path would be read as "C:\Program.exe" and its arguments.
        EXPECT_EQ("\"" + std::string(self) + "\" /setup", key.readString("INST_VPN").c_str());
    }
    EXPECT_STREQ("Foi encontrada e desinstalada uma versao antiga do driver da VPN.Para prosseguir, é necessário "
                 "reiniciar o Windows (este programa será chamado automaticamente).\r\n\r\nCaso não reinicie, o "
                 "programa não funcionará.\r\n\r\nDeseja reiniciar o Windows agora ?\r\n",
                 kRestartQuestion);
}

// Without the RunOnce value the restart would not bring the setup back, as the question
// promises: no question then, a failure box instead.
TEST_F(FirstSetup, ARestartThatCouldNotBeRegisteredIsNotOffered) {
    tool.verify = {true, "OLDDRIVER"};
    RegistryFaults::failValueWrites("INST_VPN");
    boxes.answer = IDYES;
    EXPECT_FALSE(runFirstSetup(form, tool.environment()));
    RegistryFaults::clear();
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ(kSetupFailedCaption, boxes.boxes[0].caption);
    EXPECT_EQ("Não foi possível registrar a configuração da VPN para depois do reinício", boxes.boxes[0].text);
    EXPECT_EQ(0, tool.restarts);
}

TEST_F(FirstSetup, AnEmptyOrMissingCertificateEndsTheSetupBeforeTheService) {
    removeService();
    struct Case {
        const char* name;
        bool present;
        const char* pattern;
    };
    const Case cases[] = {
        {"empty", true, "Arquivo de certificado está vazio \\(erro -?[0-9]+\\)"},
        {"missing", false, "Erro -?[0-9]+ abrindo arquivo com certificado da Root CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seedConfiguration();
        if (c.present)
            useCertificate("");
        else
            ::DeleteFileA(folder.file("certs\\cacert2.cer").c_str());
        boxes.boxes.clear();
        bool step2Ok = false, step3Bold = false, step2Bold = true;
        boxes.whileOpen = [&] {
            step2Ok = form.control(S::Step2Ok).visible();
            step2Bold = form.isBold(S::Step2Label);
            step3Bold = form.isBold(S::Step3Label);
            if (!c.present) {
                EXPECT_TRUE(guitest::saveWindowPicture(form.handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                          "\\setup_form.bmp"));
            }
        };
        EXPECT_FALSE(runFirstSetup(form, tool.environment()));
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_TRUE(std::regex_match(boxes.boxes[0].text, std::regex(c.pattern))) << boxes.boxes[0].text;
        EXPECT_EQ(kSetupFailedCaption, boxes.boxes[0].caption);
        EXPECT_TRUE(step2Ok);
        EXPECT_FALSE(step2Bold);
        EXPECT_TRUE(step3Bold);
        EXPECT_FALSE(serviceExists());   // not reinstalled
    }
}

// A user base or settings write that fails ends the setup there, with a text that names
// the step, instead of going on to a service nobody can log in to.
TEST_F(FirstSetup, AFailedUserBaseWriteIsTheFailureEnding) {
    removeService();
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"PASSWORD", "Configurando serviço: erro gravando a base de usuários"},
        {"BLOCKBADLOGINS", "Configurando serviço: erro gravando a configuração de autenticação"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        boxes.boxes.clear();
        RegistryFaults::failValueWrites(c.value);
        EXPECT_FALSE(runFirstSetup(form, tool.environment()));
        RegistryFaults::clear();
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_EQ(c.text, boxes.boxes[0].text);
        EXPECT_FALSE(serviceExists());
    }
}

// "tunnelsvc.exe" here is a program that installs no service: the verbs run, the service
// never comes up, and the setup says so instead of reporting success.
TEST_F(FirstSetup, AServiceThatIsNotRunningIsTheFailureEnding) {
    removeService();
    ASSERT_TRUE(::CopyFileA(testsupport::windowsPath(CV_NETSH_STANDIN_EXE).c_str(), folder.file("tunnelsvc.exe").c_str(),
                            FALSE));
    EXPECT_FALSE(runFirstSetup(form, tool.environment()));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Iniciando o serviço de VPN: o serviço da Corvane VPN não está em execução", boxes.boxes[0].text);
    EXPECT_EQ(kSetupFailedCaption, boxes.boxes[0].caption);
}

TEST_F(FirstSetup, PreparesTheMachineAndTheServiceRunsWithTheNewAdministrator) {
    removeService();
    seedConfiguration();
    ASSERT_TRUE(::CopyFileA(testsupport::windowsPath(CV_TUNNELSVC_EXE).c_str(), folder.file("tunnelsvc.exe").c_str(), FALSE));
    bool step2BoldDuringDriver = false;
    tool.onFirstCall = [&] { step2BoldDuringDriver = form.isBold(S::Step2Label); };
    SetupEnvironment env = tool.environment();
    env.settleSeconds = 5;
    const bool ok = runFirstSetup(form, env);
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(step2BoldDuringDriver);
    EXPECT_TRUE(form.control(S::Step2Ok).visible());
    EXPECT_TRUE(form.control(S::Step3Ok).visible());
    for (int label : {S::Step2Label, S::Step3Label, S::Step4Label}) EXPECT_FALSE(form.isBold(label));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(expectedNetsh(), netshLines());

    // cfg4: emptied, kept, and holding the authentication settings at their defaults.
    RegistryKey cfg;
    cfg.setRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(cfg.open(productPath("\\cfg4"), false, false));
    // (The running service writes its own entries there again.)
    EXPECT_FALSE(cfg.queryValueType("LOGFILE", nullptr));
    EXPECT_FALSE(cfg.hasSubkey("VPNSSL_CLIENT.1"));
    ASSERT_TRUE(cfg.open(productPath("\\cfg4\\USERBASE_CFG"), false, false));
    UserBaseConfig settings;
    settings.blockBadLogins = settings.badLoginIdleTime = settings.badLoginDenyTime = settings.logVerbosity = -1;
    {
        RegistrySerializerCrypto reader(&cfg);
        ASSERT_TRUE(reader.load(settings));
    }
    EXPECT_EQ(3, settings.blockBadLogins);
    EXPECT_EQ(300, settings.badLoginIdleTime);
    EXPECT_EQ(86400, settings.badLoginDenyTime);
    EXPECT_EQ(1, settings.logVerbosity);

    // USERDB as the service reads it: one group, one user.
    RegistryKey userDb;
    userDb.setRoot(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(userDb.open(productPath("\\USERDB"), false, false));
    SafeUserList base;
    {
        RegistrySerializerCrypto reader(&userDb);
        ASSERT_TRUE(reader.load(base));
    }
    ASSERT_EQ(1, base.groups.count());
    EXPECT_STREQ("Administradores", base.groups[0]->name.c_str());
    EXPECT_STREQ("$ADMIN$", base.groups[0]->groupId.c_str());
    EXPECT_STREQ("Administradores", base.groups[0]->description.c_str());
    ASSERT_EQ(1, base.users.count());
    const UserInfo& admin = *base.users[0];
    EXPECT_STREQ("administrador", admin.login.c_str());
    EXPECT_STREQ("$ADMIN$", admin.userId.c_str());
    EXPECT_STREQ("Administrador da VPN", admin.userName.c_str());
    EXPECT_STREQ("Administradores", admin.group.c_str());
    EXPECT_STREQ("|1|2|", admin.userAuthType.c_str());
    const std::string password = admin.password.c_str();
    ASSERT_EQ(7u, password.size());
    for (char ch : password) EXPECT_NE(nullptr, std::strchr(kAdminPasswordAlphabet, ch));
    ASSERT_TRUE(userDb.open(productPath("\\USERDB\\USERS\\administrador"), false, false));
    EXPECT_NE(password, userDb.readString("PASSWORD").c_str());   // stored scrambled
    EXPECT_EQ(password, unscrambleText(userDb.readString("PASSWORD")).c_str());

    EXPECT_TRUE(rootStoreHoldsTestCa());
    EXPECT_TRUE(serviceRunning());

    // The tray logs in to the service the setup started, as the administrator it wrote.
    ControlConnection login;
    bool in = false;
    for (int i = 0; i < 40 && !(in = openControlConnection(login, "localhost", "administrador", password.c_str())); ++i)
        ::Sleep(500);
    EXPECT_TRUE(in) << login.lastError.c_str();
    login.clear();
    EXPECT_TRUE(uninstallService());
    EXPECT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 30000)) << "the removed service still listens";
}

// The product's copies go: a deletion that took hold is seen by this process, while
// Wine's store keeps the certificate for the next process (which the setup's own add
// replaces).
TEST_F(FirstSetup, MakerCertificatesAreRemoved) {
    ASSERT_EQ(0, runProgram("\"" + testsupport::windowsPath(CV_ROOTCERT_CHECK_EXE) + "\" add \"" +
                            folder.file("certs\\cacert2.cer") + "\""));
    ASSERT_TRUE(rootStoreHoldsTestCa());
    EXPECT_EQ(1, removeMakerCertificates());
}

// A store that reports a deletion and keeps the certificate, and one that refuses it:
// the walk, which starts again only after a deletion, ends in both.
TEST_F(FirstSetup, MakerCertificateRemovalEndsWhereDeletionsDoNotTakeHold) {
    ASSERT_EQ(0, runProgram("\"" + testsupport::windowsPath(CV_ROOTCERT_CHECK_EXE) + "\" add \"" +
                            folder.file("certs\\cacert2.cer") + "\""));
    struct Case {
        const char* name;
        CertificateDeletion deletion;
        int deleted;
    };
    const Case cases[] = {
        {"kept", [](const void* c) { return ::CertFreeCertificateContext(static_cast<const CERT_CONTEXT*>(c)) || true; },
         kMaxMakerCertificateDeletions},
        {"refused", [](const void* c) { ::CertFreeCertificateContext(static_cast<const CERT_CONTEXT*>(c)); return false; },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCertificateDeletionForTests(c.deletion);
        EXPECT_EQ(c.deleted, removeMakerCertificates());
        setCertificateDeletionForTests(nullptr);
    }
}

}  // namespace
